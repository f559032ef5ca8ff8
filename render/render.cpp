/*
 * Turns a Figure into ARGB32 pixels in memory or into a PNG or SVG file. Both ways check the size
 * first and then run the figure's callback through DrawOn, which folds standard exceptions and
 * Cairo's lasting error states into one bool. Saving encodes the whole picture into a string
 * before it opens the target, so a drawing that fails leaves a file already at that path as it
 * was.
 */
#include "render/render.h"

#include <cairo-svg.h>
#include <cairo.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>

#include "core/fileutil.h"
#include "render/cairo_bytes.h"

namespace umbra::render {

// Cairo calls this from C code, which an exception must not cross, so running out of memory is
// handed back as a status that then shows up in the encoder's result.
cairo_status_t AppendToString(void* closure, const unsigned char* data, unsigned int length) {
  try {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  } catch (const std::bad_alloc&) {
    return CAIRO_STATUS_NO_MEMORY;
  }
  return CAIRO_STATUS_SUCCESS;
}

namespace {

// Cairo's image surfaces stop at 32767 pixels a side.
constexpr int kMaxSide = 32767;

bool UsableSize(const Figure& f) {
  return f.draw && f.width > 0 && f.height > 0 && f.width <= kMaxSide && f.height <= kMaxSide;
}

// Draws the figure; false when drawing failed (Cairo's error state or an exception).
bool DrawOn(const Figure& figure, cairo_surface_t* surface) {
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) return false;
  cairo_t* cr = cairo_create(surface);
  bool ok = true;
  try {
    figure.draw(cr);
  } catch (const std::exception&) {
    ok = false;
  }
  // An error in a Cairo context sticks and later drawing calls do nothing, so one check after the
  // callback catches a failure anywhere in it.
  ok = ok && cairo_status(cr) == CAIRO_STATUS_SUCCESS;
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  return ok && cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
}

std::string LowerExtension(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a folder: "folder.png/chart" has no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

bool EncodePng(const Figure& figure, std::string& bytes) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, figure.width, figure.height);
  bool ok = DrawOn(figure, s);
  if (ok) ok = cairo_surface_write_to_png_stream(s, AppendToString, &bytes) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(s);
  return ok;
}

bool EncodeSvg(const Figure& figure, std::string& bytes) {
  cairo_surface_t* s =
      cairo_svg_surface_create_for_stream(AppendToString, &bytes, figure.width, figure.height);
  bool ok = DrawOn(figure, s);
  // Finishing writes the rest of the SVG through AppendToString, so it must come before the status
  // check and while bytes is still alive.
  cairo_surface_finish(s);
  ok = ok && cairo_surface_status(s) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(s);
  return ok;
}

}  // namespace

Image RenderImage(const Figure& figure) {
  Image out;
  if (!UsableSize(figure)) return out;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, figure.width, figure.height);
  if (DrawOn(figure, s)) {
    try {
      const int stride = cairo_image_surface_get_stride(s);
      const unsigned char* data = cairo_image_surface_get_data(s);
      out.argb.resize(static_cast<std::size_t>(figure.width) * figure.height);
      // Rows are copied one by one because Cairo's stride counts bytes and may exceed width * 4,
      // while argb has no padding.
      for (int y = 0; y < figure.height; ++y)
        std::memcpy(out.argb.data() + static_cast<std::size_t>(y) * figure.width,
                    data + static_cast<std::size_t>(y) * stride,
                    static_cast<std::size_t>(figure.width) * 4);
      // Set after the copy, so a size other than 0 x 0 means that the pixels are there.
      out.width = figure.width;
      out.height = figure.height;
    } catch (const std::bad_alloc&) {
      out = Image();
    }
  }
  cairo_surface_destroy(s);
  return out;
}

bool IsPictureFile(const std::string& path) {
  const std::string ext = LowerExtension(path);
  return ext == ".png" || ext == ".svg";
}

Status SaveFigure(const Figure& figure, const std::string& path) {
  const std::string ext = LowerExtension(path);
  if (!IsPictureFile(path))
    return Status::Error("Unsupported picture format: " + path + " (use .png or .svg)");
  if (!UsableSize(figure)) return Status::Error("The picture could not be drawn: " + path);
  std::string bytes;
  bool drawn = false;
  try {
    drawn = ext == ".png" ? EncodePng(figure, bytes) : EncodeSvg(figure, bytes);
  } catch (const std::bad_alloc&) {
    drawn = false;
  }
  if (!drawn) return Status::Error("The picture could not be drawn: " + path);
  AtomicFile file(path);
  Status st = file.Open();
  // The first failing step's message is kept, since the later steps run only while st is ok.
  if (st.ok()) st = file.Write(bytes);
  if (st.ok()) st = file.Commit();
  if (!st.ok()) return Status::Error("The picture could not be saved: " + st.message());
  return Status::OK();
}

std::string SunMapFileName(MapKind kind) {
  switch (kind) {
    case MapKind::Existing:
      return "sun-hours-existing.png";
    case MapKind::WithProposal:
      return "sun-hours-with-proposal.png";
    case MapKind::Lost:
      return "sun-hours-lost.png";
  }
  return "sun-hours.png";
}

}  // namespace umbra::render
