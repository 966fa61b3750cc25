// brenvik-gen-assets DIST_DIR OUT.cpp: compresses every file of the built pages and
// writes the embedded asset table. The output is replaced only when its text changes.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "context/asset_builder.h"

// Collects the page files, builds the table and renders it as C++ source, stopping at the first
// failing stage with a message and exit code 1, or 2 for wrong usage.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s DIST_DIR OUT.cpp\n", argv[0]);
    return 2;
  }
  auto files = brenvik::collect_asset_files(argv[1]);
  if (!files) {
    std::fprintf(stderr, "brenvik-gen-assets: %s\n", files.error().c_str());
    return 1;
  }
  bool has_index = false;
  // Keys carry a leading slash; this scan must precede the move below, which gives the list away.
  for (auto& f : *files) has_index |= f.first == "/index.html";
  if (!has_index) {
    std::fprintf(stderr, "brenvik-gen-assets: %s has no index.html\n", argv[1]);
    return 1;
  }
  auto table = brenvik::build_asset_table(std::move(*files));
  if (!table) {
    std::fprintf(stderr, "brenvik-gen-assets: %s\n", table.error().c_str());
    return 1;
  }
  std::string text = brenvik::generate_asset_source(*table);
  {
    std::ifstream old(argv[2], std::ios::binary);
    std::stringstream cur;
    cur << old.rdbuf();
    // A missing output leaves `old` failed, so it gets written; equal text keeps the old
    // timestamp.
    if (old && cur.str() == text) return 0;
  }
  std::string tmp = std::string(argv[2]) + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    // Flushing first brings buffered write errors into the check, before the rename can replace
    // the output.
    out.flush();
    if (!out) {
      std::fprintf(stderr, "brenvik-gen-assets: cannot write %s\n", tmp.c_str());
      return 1;
    }
  }
  if (std::rename(tmp.c_str(), argv[2]) != 0) {
    std::perror("brenvik-gen-assets: rename");
    return 1;
  }
  return 0;
}
