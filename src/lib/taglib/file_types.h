#pragma once
// Adds the file types TagLib lacks (DSF, DSDIFF) to TagLib's own choice of
// file type for a file reference.

#include <taglib/tfile.h>
#include <taglib/tpropertymap.h>

namespace pellar::taglib {

// Registers the file types with TagLib once; safe to call again. Call it
// before the first file reference is made, while no other thread uses TagLib.
void RegisterFileTypes();

// The file's property map. TagLib's own File::properties() knows only TagLib's
// file types and gives ours the basic fields alone.
TagLib::PropertyMap Properties(const TagLib::File& file);

}  // namespace pellar::taglib
