/*
 * Draws a PDF into a string through Cairo's stream callback, and writes such bytes to disk through
 * AtomicFile. An empty string is the failure signal between the two: PdfBytes clears partial
 * output, and WriteDrawnFile reports empty bytes before it opens a file.
 */
#include "render/cairo_bytes.h"

#include <cairo-pdf.h>

#include <exception>
#include <new>

#include "core/fileutil.h"

namespace umbra::render {

std::string PdfBytes(double width, double height, const std::string& title, const DrawPages& draw) {
  std::string bytes;
  cairo_surface_t* s = cairo_pdf_surface_create_for_stream(AppendToString, &bytes, width, height);
  // Cairo returns an error surface rather than null, and that too has to be destroyed.
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return {};
  }
  cairo_pdf_surface_set_metadata(s, CAIRO_PDF_METADATA_TITLE, title.c_str());
  cairo_pdf_surface_set_metadata(s, CAIRO_PDF_METADATA_CREATOR, "Umbrascope");
  cairo_t* cr = cairo_create(s);
  bool ok = true;
  try {
    draw(s, cr);
  } catch (const std::exception&) {
    ok = false;
  }
  ok = ok && cairo_status(cr) == CAIRO_STATUS_SUCCESS;
  cairo_destroy(cr);
  // Finishing flushes the rest of the PDF into bytes, so the surface's status is read afterwards
  // to catch a write that fails here.
  cairo_surface_finish(s);
  ok = ok && cairo_surface_status(s) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(s);
  if (!ok) bytes.clear();
  return bytes;
}

Status WriteDrawnFile(const std::function<std::string()>& make, const std::string& path, const std::string& what) {
  std::string bytes;
  try {
    bytes = make();
  } catch (const std::bad_alloc&) {
    bytes.clear();
  }
  if (bytes.empty()) return Status::Error(StatusCode::OutputFailed, what + " could not be drawn: " + path);
  AtomicFile file(path);
  Status st = file.Open();
  if (st.ok()) st = file.Write(bytes);
  if (st.ok()) st = file.Commit();
  if (!st.ok()) return Status::Error(StatusCode::OutputFailed, what + " could not be written: " + st.message());
  return Status::OK();
}

}  // namespace umbra::render
