#pragma once
// The cover image of a music folder, for audio files without an embedded picture.

#include <filesystem>

namespace pellar::artwork {

// The largest image file under `dir` whose name begins with "cover", "folder", "front",
// "artwork" or the folder's own name (all compared in lower case). The tree is walked depth
// first in name order; once an image is found, folders not yet entered are skipped. An image
// ending is any part of ".jpeg.jpg.png.gif.bmp.tiff.tif.webp". "" when there is none; the
// image is not opened.
std::filesystem::path FindInDir(const std::filesystem::path& dir);

}  // namespace pellar::artwork
