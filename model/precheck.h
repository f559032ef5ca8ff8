// Bounded checks of mesh files before the third-party mesh reader sees
// them: what the reader would follow out of the file, size an allocation
// from, or read leniently is checked here against the bytes really present.
//
// GLB: the header's length is the file's, every chunk lies within the file,
// the first chunk is JSON. glTF (both forms): every buffer holds the bytes
// its byteLength claims (the GLB's binary chunk, a data: URI, a file beside
// it), buffer views lie within their buffers and accessors within their
// views. COLLADA: array counts no larger than the values written, accessors
// within their arrays, every index of a <p> a whole number below its
// source's count, primitive counts no larger than their indices. OBJ: every
// number of a vertex line (v, vt, vn, vp) written as a number, finite and,
// for positions, within kMaxMeshCoordinate.
//
// Each returns OK or a Status whose message names path, where in the file
// and what is wrong. They read only text (no file but a glTF's buffers).
#pragma once

#include <string>
#include <string_view>

#include "core/status.h"

namespace umbra {

// The largest magnitude of a vertex coordinate, in the file's unit.
inline constexpr double kMaxMeshCoordinate = 1e9;

// A decimal number as C writes it ("-1.5e+06", "+2", ".5"), read the same
// whatever the process's locale; out of range gives an infinity (or 0 for
// an underflow). False for anything else, also for text after the number.
bool ParseDecimal(std::string_view word, double& value);

Status CheckGlb(const std::string& path, std::string_view bytes);
// folder: where relative buffer URIs are looked up (with a trailing '/'), or
// empty to look up none. binChunk: the GLB's binary chunk's length, or -1
// for a .gltf file.
Status CheckGltfJson(const std::string& path, std::string_view json, const std::string& folder, long long binChunk);
Status CheckCollada(const std::string& path, std::string_view text);
Status CheckObj(const std::string& path, std::string_view text);

}  // namespace umbra
