// Geometry of the box: patch numbering, faces and axes, and where a ray from the surface lands.
#include <cmath>

#include "vfgen.h"

namespace vfgen {

void face_axes(int32_t f, int32_t& u, int32_t& v) {
  const int32_t d = f / 2;
  u = d == 0 ? 1 : 0;
  v = d == 2 ? 1 : 2;
}

int32_t face_of_patch(const BoxPatches& patches, int32_t p) {
  int32_t f = 0;
  while (f < 5 && p >= patches.face_first[f + 1]) ++f;
  return f;
}

void patch_indices(const BoxCase& box, const BoxPatches& patches, int32_t p, int32_t& iu, int32_t& iv) {
  const int32_t f = face_of_patch(patches, p);
  int32_t u = 0, v = 0;
  face_axes(f, u, v);
  const int32_t local = p - patches.face_first[f];
  iu = local / box.divisions[v];
  iv = local % box.divisions[v];
}

double patch_area(const BoxCase& box, const BoxPatches& patches, int32_t p) {
  int32_t u = 0, v = 0;
  face_axes(face_of_patch(patches, p), u, v);
  return (box.size[u] / box.divisions[u]) * (box.size[v] / box.divisions[v]);
}

// True when patch (iu, iv) of face f lies in one of the openings.
static bool is_open(const BoxCase& box, int32_t f, int32_t iu, int32_t iv) {
  for (int32_t k = 0; k < box.opening_count; ++k) {
    const Opening& o = box.openings[k];
    if (f == o.face && iu >= o.first[0] && iu < o.end[0] && iv >= o.first[1] && iv < o.end[1]) return true;
  }
  return false;
}

BoxPatches number_patches(const BoxCase& box) {
  BoxPatches patches;
  int32_t total = 0;
  for (int32_t f = 0; f < 6; ++f) {
    int32_t u = 0, v = 0;
    face_axes(f, u, v);
    patches.face_first[f] = total;
    total += box.divisions[u] * box.divisions[v];
  }
  patches.face_first[6] = total;
  patches.patch_count = total;
  patches.row_of_patch = allocate_array<int32_t>(static_cast<uint64_t>(total), "row_of_patch");

  int32_t row = 0;
  for (int32_t f = 0; f < 6; ++f) {
    int32_t u = 0, v = 0;
    face_axes(f, u, v);
    patches.row_first[f] = row;
    for (int32_t iu = 0; iu < box.divisions[u]; ++iu) {
      for (int32_t iv = 0; iv < box.divisions[v]; ++iv) {
        const int32_t p = patches.face_first[f] + iu * box.divisions[v] + iv;
        patches.row_of_patch[p] = is_open(box, f, iu, iv) ? -1 : row++;
      }
    }
  }
  patches.row_first[6] = row;
  patches.nrows = row;
  patches.patch_of_row = allocate_array<int32_t>(static_cast<uint64_t>(row), "patch_of_row");
  for (int32_t p = 0; p < total; ++p) {
    if (patches.row_of_patch[p] >= 0) patches.patch_of_row[patches.row_of_patch[p]] = p;
  }
  return patches;
}

// Index of the patch along an axis of n patches over length that holds coordinate c.
static int32_t cell(double c, double length, int32_t n) {
  const double k = std::floor(c / (length / n));
  if (!(k >= 0.0)) return 0;
  return k >= n ? n - 1 : static_cast<int32_t>(k);
}

int32_t hit_patch(const BoxCase& box, const BoxPatches& patches, const double origin[3], const double direction[3]) {
  double best = INFINITY;
  int32_t axis = 0;
  for (int32_t e = 0; e < 3; ++e) {
    double t = INFINITY;
    if (direction[e] > 0.0) t = (box.size[e] - origin[e]) / direction[e];
    if (direction[e] < 0.0) t = origin[e] / -direction[e];
    if (t < best) {
      best = t;
      axis = e;
    }
  }
  const int32_t f = 2 * axis + (direction[axis] > 0.0 ? 1 : 0);
  int32_t u = 0, v = 0;
  face_axes(f, u, v);
  const int32_t iu = cell(origin[u] + best * direction[u], box.size[u], box.divisions[u]);
  const int32_t iv = cell(origin[v] + best * direction[v], box.size[v], box.divisions[v]);
  return patches.face_first[f] + iu * box.divisions[v] + iv;
}

}  // namespace vfgen
