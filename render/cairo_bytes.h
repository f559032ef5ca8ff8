// Cairo's write callback that appends to a std::string, so that a figure or
// a document is made in memory and written to its file in one atomic step;
// and the drawing of a PDF document that way.
#pragma once

#include <functional>
#include <string>

#include <cairo.h>

#include "core/status.h"

namespace umbra::render {

// closure: a std::string*. Out of memory is Cairo's CAIRO_STATUS_NO_MEMORY.
cairo_status_t AppendToString(void* closure, const unsigned char* data, unsigned int length);

// Draws every page of a document onto surface and cr (cr drawing on surface);
// it ends each page itself. It may throw: the document then has no bytes.
using DrawPages = std::function<void(cairo_surface_t* surface, cairo_t* cr)>;

// The bytes of a PDF of pages width x height (points) with title and this
// program as its creator, drawn by draw; empty when drawing failed.
std::string PdfBytes(double width, double height, const std::string& title, const DrawPages& draw);

// Writes the bytes that make() gives to path: beside it first, renamed over
// it when complete, so that a failure leaves any file at path as it was.
// what names the document in the error (OutputFailed): "<what> could not be
// drawn: <path>" when make() gave no bytes or ran out of memory, "<what>
// could not be written: <reason>" when the file could not be written.
Status WriteDrawnFile(const std::function<std::string()>& make, const std::string& path, const std::string& what);

}  // namespace umbra::render
