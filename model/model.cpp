#include "model/model.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <new>
#include <set>
#include <utility>

#include <assimp/Importer.hpp>
#include <assimp/importerdesc.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include "core/fileutil.h"
#include "model/citygml.h"
#include "model/planar.h"
#include "model/ply_check.h"
#include "model/precheck.h"
#include "model/step.h"

namespace umbra {
namespace {

namespace fs = std::filesystem;

// A node hierarchy deeper than this is refused rather than walked.
constexpr int kMaxNodeDepth = 256;

struct Unit {
  const char* name;
  double metres;
};
constexpr std::array<Unit, 5> kUnits{{{"m", 1.0}, {"cm", 0.01}, {"mm", 0.001}, {"in", 0.0254}, {"ft", 0.3048}}};

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string ExtensionList() {
  std::string text;
  for (const std::string& e : ModelExtensions()) text += (text.empty() ? "." : ", .") + e;
  return text;
}

Status Refuse(const std::string& path, const std::string& why) { return Status::Error(path + ": " + why); }

// Row-major 4x4 in double: the node transforms multiplied without float rounding.
using Matrix = std::array<double, 16>;

Matrix FromAssimp(const aiMatrix4x4& m) {
  return {m.a1, m.a2, m.a3, m.a4, m.b1, m.b2, m.b3, m.b4, m.c1, m.c2, m.c3, m.c4, m.d1, m.d2, m.d3, m.d4};
}
Matrix Multiply(const Matrix& a, const Matrix& b) {
  Matrix r{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 4; ++k) r[i * 4 + j] += a[i * 4 + k] * b[k * 4 + j];
  return r;
}
point Apply(const Matrix& m, const aiVector3D& v) {
  const double x = v.x, y = v.y, z = v.z;
  return {m[0] * x + m[1] * y + m[2] * z + m[3], m[4] * x + m[5] * y + m[6] * z + m[7],
          m[8] * x + m[9] * y + m[10] * z + m[11]};
}
bool Finite(const point& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

struct Collected {
  std::string id, name, type = "node";
  std::vector<Triangle> triangles;
};

// The IFC reader names the node of a building element
// "<Entity>_<Name>_<GlobalId>", with "Unnamed" for an element without a
// Name. A GlobalId is 22 characters of [0-9A-Za-z_$] and the entity's name
// has no '_', so the first and the 23rd-last '_' split the name without
// doubt whatever the element's own Name holds. The node's meshes are the
// element's shape; nodes below it that are not elements (mapped items) add
// theirs to it.
struct IfcElement {
  std::string type, name, globalId;
};
bool ParseIfcNodeName(const std::string& s, IfcElement& e) {
  constexpr std::size_t kGlobalIdLength = 22;
  const std::size_t typeEnd = s.find('_');
  if (s.rfind("Ifc", 0) != 0 || typeEnd == std::string::npos || s.size() < kGlobalIdLength + 1) return false;
  const std::size_t sep = s.size() - kGlobalIdLength - 1;
  if (sep <= typeEnd || s[sep] != '_') return false;
  for (std::size_t i = 0; i < typeEnd; ++i)
    if (!std::isalnum(static_cast<unsigned char>(s[i]))) return false;
  for (std::size_t i = sep + 1; i < s.size(); ++i)
    if (!std::isalnum(static_cast<unsigned char>(s[i])) && s[i] != '_' && s[i] != '$') return false;
  e.type = s.substr(0, typeEnd);
  e.name = s.substr(typeEnd + 1, sep - typeEnd - 1);
  if (e.name == "Unnamed") e.name.clear();  // the reader's word for a Name left out
  e.globalId = s.substr(sep + 1);
  return true;
}

class Walker {
 public:
  Walker(const aiScene& scene, const std::string& path, std::size_t maxTriangles, bool ifc)
      : scene_(scene), path_(path), maxTriangles_(maxTriangles), ifc_(ifc) {}

  // owner: the index in objects of the IFC element this node belongs to, or -1
  Status Walk(const aiNode& node, const Matrix& parent, const std::string& parentId, int depth, long owner = -1) {
    if (depth > kMaxNodeDepth)
      return Refuse(path_, "the node hierarchy is deeper than " + std::to_string(kMaxNodeDepth) + " levels");
    Matrix local = FromAssimp(node.mTransformation);
    // the IFC reader's turn to y up is a float rotation whose cosines of 90
    // degrees come out as 4e-8: zero them, lest level faces lean
    if (ifc_ && depth == 0) {
      double largest = 0.0;
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) largest = std::max(largest, std::fabs(local[static_cast<std::size_t>(i * 4 + j)]));
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
          if (double& v = local[static_cast<std::size_t>(i * 4 + j)]; std::fabs(v) < 1e-6 * largest) v = 0.0;
    }
    const Matrix global = Multiply(parent, local);
    // the FBX reader splits a node's pivot into helper nodes: their
    // transforms count, their names stay out of the ids
    const std::string name = node.mName.C_Str();
    if (ifc_) {
      IfcElement element;
      if (ParseIfcNodeName(name, element)) {
        Collected obj;
        obj.id = Unique(element.globalId);
        obj.name = std::move(element.name);
        obj.type = std::move(element.type);
        objects.push_back(std::move(obj));
        owner = static_cast<long>(objects.size() - 1);
      }
      if (owner >= 0) {
        for (unsigned i = 0; i < node.mNumMeshes; ++i)
          if (Status s = AddMeshIndex(node.mMeshes[i], global, objects[static_cast<std::size_t>(owner)]); !s.ok()) return s;
        for (unsigned i = 0; i < node.mNumChildren; ++i)
          if (Status s = Walk(*node.mChildren[i], global, parentId, depth + 1, owner); !s.ok()) return s;
        return Status::OK();
      }
    }
    if (node.mNumMeshes == 0 && name.find("$AssimpFbx$") != std::string::npos) {
      for (unsigned i = 0; i < node.mNumChildren; ++i)
        if (Status s = Walk(*node.mChildren[i], global, parentId, depth + 1); !s.ok()) return s;
      return Status::OK();
    }
    std::string own = name.empty() ? "node" : name;
    const std::string id = Unique(parentId.empty() ? own : parentId + "/" + own);
    if (node.mNumMeshes > 0) {
      Collected obj;
      obj.id = id;
      obj.name = name;
      for (unsigned i = 0; i < node.mNumMeshes; ++i)
        if (Status s = AddMeshIndex(node.mMeshes[i], global, obj); !s.ok()) return s;
      objects.push_back(std::move(obj));
    }
    // the root's own name is the file's, not an object's
    const std::string childPrefix = depth == 0 ? std::string() : id;
    for (unsigned i = 0; i < node.mNumChildren; ++i)
      if (Status s = Walk(*node.mChildren[i], global, childPrefix, depth + 1); !s.ok()) return s;
    return Status::OK();
  }

  std::vector<Collected> objects;
  std::size_t triangles = 0;

 private:
  std::string Unique(std::string id) {
    if (!ids_.insert(id).second) {
      int n = 2;
      while (!ids_.insert(id + "#" + std::to_string(n)).second) ++n;
      id += "#" + std::to_string(n);
    }
    return id;
  }

  Status AddMeshIndex(unsigned index, const Matrix& m, Collected& obj) {
    if (index >= scene_.mNumMeshes) return Refuse(path_, "a node names a mesh that does not exist");
    const aiMesh& mesh = *scene_.mMeshes[index];
    if (obj.name.empty() && obj.type == "node") obj.name = mesh.mName.C_Str();
    return AddMesh(mesh, m, obj);
  }

  Status AddMesh(const aiMesh& mesh, const Matrix& m, Collected& obj) {
    if (!(mesh.mPrimitiveTypes & aiPrimitiveType_TRIANGLE)) return Status::OK();
    for (unsigned f = 0; f < mesh.mNumFaces; ++f) {
      const aiFace& face = mesh.mFaces[f];
      if (face.mNumIndices != 3) continue;  // points and lines cast no shadow
      Triangle t;
      for (int k = 0; k < 3; ++k) {
        if (face.mIndices[k] >= mesh.mNumVertices) return Refuse(path_, "a face refers to a vertex that does not exist");
        const aiVector3D& v = mesh.mVertices[face.mIndices[k]];
        t[static_cast<std::size_t>(k)] = Apply(m, v);
        if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z) || !Finite(t[static_cast<std::size_t>(k)]))
          return Refuse(path_, "a vertex of '" + obj.id + "' has a coordinate that is not a finite number");
      }
      if (++triangles > maxTriangles_)
        return Refuse(path_, "has more than " + std::to_string(maxTriangles_) + " triangles, more than can be read");
      obj.triangles.push_back(t);
    }
    return Status::OK();
  }

  const aiScene& scene_;
  const std::string& path_;
  std::size_t maxTriangles_;
  bool ifc_;
  std::set<std::string> ids_;
};

// The file's own length unit in metres (0 when the format does not say) and
// whether its up axis is y.
struct Frame {
  double metres = 0.0;
  bool yUp = false;
};

Frame FileFrame(const std::string& ext, const aiScene& scene, const IfcFacts& ifc) {
  Frame f;
  // z up, turned y up by the reader, which also applies the SI prefix of the
  // length unit: coordinates come in metres whenever the file states its unit
  // length unit: a conversion-based one (foot, inch) the reader leaves unapplied
  if (ext == "ifc") return {ifc.conversionBased ? ifc.lengthMetres : ifc.lengthMetres > 0.0 ? 1.0 : 0.0, true};
  if (ext == "gltf" || ext == "glb") return {1.0, true};  // metres and y up by definition
  if (ext == "dae") return {1.0, true};                   // the reader scales to metres and turns y up
  if (ext == "3ds" || ext == "dxf") return {0.0, true};  // z up as drawn, turned y up by the reader
  if (ext == "fbx" && scene.mMetaData) {
    double cmPerUnit = 0.0;
    float cmPerUnitF = 0.0f;
    if (scene.mMetaData->Get("UnitScaleFactor", cmPerUnit) && cmPerUnit > 0.0) f.metres = cmPerUnit / 100.0;
    else if (scene.mMetaData->Get("UnitScaleFactor", cmPerUnitF) && cmPerUnitF > 0.0f) f.metres = cmPerUnitF / 100.0;
    std::int32_t up = 1, sign = 1;
    scene.mMetaData->Get("UpAxis", up);
    scene.mMetaData->Get("UpAxisSign", sign);
    f.yUp = up == 1 && sign == 1;
  }
  return f;
}

}  // namespace

const std::vector<std::string>& ModelExtensions() {
  static const std::vector<std::string> kExtensions{"obj", "gltf", "glb", "dae", "3ds", "stl", "ply", "fbx", "dxf", "ifc",
                                                         "gml", "citygml"};
  return kExtensions;
}

double UnitInMetres(const std::string& unit) {
  for (const Unit& u : kUnits)
    if (unit == u.name) return u.metres;
  return 0.0;
}

Status ReadModelInProcess(const std::string& path, const ModelOptions& options, Model& out) {
  if (!options.units.empty() && UnitInMetres(options.units) == 0.0)
    return Status::Error("unknown unit '" + options.units + "' (m, cm, mm, in or ft)");
  const std::string ext = Lower(fs::path(path).extension().string().erase(0, 1));
  const auto& known = ModelExtensions();
  if (std::find(known.begin(), known.end(), ext) == known.end())
    return Refuse(path, "not a model file this program reads (" + ExtensionList() + ")");

  // a pipe or a device would block or read forever; a loop of links is not a missing file
  if (Status kind = CheckInputFileKind(path); !kind.ok()) return kind;
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (!fs::exists(st)) return Refuse(path, "no such file");
  if (fs::is_directory(st)) return Refuse(path, "a folder, not a model file");
  const std::uintmax_t bytes = fs::file_size(path, ec);
  if (ec) return Refuse(path, "cannot be read: " + ec.message());
  if (bytes == 0) return Refuse(path, "the file is empty");
  if (bytes > options.maxFileBytes)
    return Refuse(path, "the file has " + std::to_string(bytes) + " bytes, more than the " +
                            std::to_string(options.maxFileBytes) + " a model may have");
  if (ext == "gml" || ext == "citygml") return ReadCityGml(path, options, out);
  std::ifstream file(path, std::ios::binary);
  if (!file) return Refuse(path, "cannot be read (no permission?)");
  IfcFacts ifc;
  if (ext == "ply" || ext == "ifc" || ext == "glb" || ext == "gltf" || ext == "dae" || ext == "obj") {
    try {
      std::string bytesRead(static_cast<std::size_t>(bytes), '\0');
      if (!file.read(bytesRead.data(), static_cast<std::streamsize>(bytes))) return Refuse(path, "cannot be read");
      // the checks refuse what the mesh reader would hang, crash, swell or misread on
      Status s;
      if (ext == "ply") s = CheckPly(path, bytesRead);
      else if (ext == "ifc") s = ReadIfcFacts(path, bytesRead, ifc);
      else if (ext == "glb") s = CheckGlb(path, bytesRead);
      else if (ext == "gltf") s = CheckGltfJson(path, bytesRead, fs::path(path).parent_path().string() + "/", -1);
      else if (ext == "dae") s = CheckCollada(path, bytesRead);
      else s = CheckObj(path, bytesRead);
      if (!s.ok()) return s;
    } catch (const std::bad_alloc&) {
      return Refuse(path, "the model is too large to read in the memory available");
    }
  }
  file.close();

  try {
    // Assimp logs through its DefaultLogger, which is a silent null logger
    // as long as nobody creates one: this program never does.
    Assimp::Importer importer;
    importer.SetPropertyInteger(AI_CONFIG_PP_SBP_REMOVE, aiPrimitiveType_POINT | aiPrimitiveType_LINE);
    const aiScene* scene = importer.ReadFile(
        path, aiProcess_Triangulate | aiProcess_SortByPType | aiProcess_ValidateDataStructure);
    if (scene == nullptr) {
      std::string why = importer.GetErrorString();
      if (why.empty()) why = "the reader gave no reason";
      return Refuse(path, "not a readable ." + ext + " model: " + why);
    }
    if (scene->mRootNode == nullptr) return Refuse(path, "the model has no nodes");

    Model model;
    const int index = importer.GetImporterIndex(ext.c_str());
    const aiImporterDesc* desc = index >= 0 ? importer.GetImporterInfo(static_cast<std::size_t>(index)) : nullptr;
    model.format = desc != nullptr && desc->mName != nullptr ? desc->mName : ext;

    const Frame frame = FileFrame(ext, *scene, ifc);
    double scale = 1.0;
    if (!options.units.empty()) {
      model.units = options.units;
      if (frame.metres > 0.0) scale = frame.metres / UnitInMetres(options.units);
    } else if (frame.metres > 0.0) {
      model.units = "m";
      scale = frame.metres;
    }
    // scaled, and a y-up file turned so that its y becomes z: (x, y, z) -> (x, -z, y)
    Matrix base{scale, 0, 0, 0, 0, scale, 0, 0, 0, 0, scale, 0, 0, 0, 0, 1};
    if (frame.yUp) base = {scale, 0, 0, 0, 0, 0, -scale, 0, 0, scale, 0, 0, 0, 0, 0, 1};

    Walker walker(*scene, path, options.maxTriangles, ext == "ifc");
    if (Status s = walker.Walk(*scene->mRootNode, base, std::string(), 0); !s.ok()) return s;
    model.trianglesRead = walker.triangles;
    if (walker.triangles == 0) return Refuse(path, "the model has no surfaces (only points, lines or nothing)");

    TriangleExtent extent;
    for (const Collected& o : walker.objects) extent.Add(o.triangles);
    const double diagonal = extent.Diagonal();
    if (!(diagonal > 0.0) || !std::isfinite(diagonal))
      return Refuse(path, "the model has no extent (every vertex at one point)");
    const double tolerance = extent.MergeTolerance();

    for (Collected& o : walker.objects) {
      MergeCounts counts;
      ModelObject obj;
      obj.id = std::move(o.id);
      obj.name = std::move(o.name);
      obj.type = std::move(o.type);
      obj.polygons = MergeCoplanar(o.triangles, tolerance, counts);
      model.degenerateDropped += counts.degenerate;
      model.polygonsMerged += obj.polygons.size();
      if (!obj.polygons.empty()) model.objects.push_back(std::move(obj));
    }
    if (model.objects.empty()) return Refuse(path, "every triangle of the model is without area");
    // a length of the file in the model's units
    const auto inModelUnits = [&](double v) {
      if (ifc.lengthMetres > 0.0) {
        v *= ifc.lengthMetres;
        if (!options.units.empty()) v /= UnitInMetres(options.units);
      }
      return v;
    };
    if (ifc.siteElevation) model.siteElevation = inModelUnits(*ifc.siteElevation);
    for (ModelObject& obj : model.objects) {
      const auto it = ifc.elements.find(obj.id);
      if (it == ifc.elements.end()) continue;
      if (it->second.overallWidth) obj.overallWidth = inModelUnits(*it->second.overallWidth);
      if (it->second.overallHeight) obj.overallHeight = inModelUnits(*it->second.overallHeight);
      obj.openingId = it->second.openingId;
      obj.hostId = it->second.hostId;
    }
    if (ifc.site) model.site = ModelSite{ifc.site->latitudeDeg, ifc.site->longitudeDeg, ifc.northRad, ifc.site->name};
    out = std::move(model);
    return Status::OK();
  } catch (const std::bad_alloc&) {
    return Refuse(path, "the model is too large to read in the memory available");
  } catch (const std::exception& e) {
    return Refuse(path, std::string("not a readable model: ") + e.what());
  }
}

}  // namespace umbra
