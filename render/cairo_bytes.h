// Cairo's write callback that appends to a std::string, so that a figure or
// a document is made in memory and written to its file in one atomic step.
#pragma once

#include <string>

#include <cairo.h>

namespace umbra::render {

// closure: a std::string*. Out of memory is Cairo's CAIRO_STATUS_NO_MEMORY.
cairo_status_t AppendToString(void* closure, const unsigned char* data, unsigned int length);

}  // namespace umbra::render
