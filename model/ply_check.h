// A structural check of PLY files before they reach the mesh reader, which
// loops for ever on a header without end_header and aborts on bodies cut
// short. Walks the header and the whole body once, without keeping it.
#pragma once

#include <string>
#include <string_view>

#include "core/status.h"

namespace umbra {

// Ok when the header is complete and well formed, the body holds every
// element it declares, and every face has at least 3 vertex indices, each
// naming a vertex of the file. Otherwise the reason, prefixed with path.
Status CheckPly(const std::string& path, std::string_view bytes);

}  // namespace umbra
