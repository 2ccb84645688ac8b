#pragma once
// RIFF INFO chunks hold their text in whatever 8-bit character set the writing program used
// (Latin-1, Windows-1251 ...), where TagLib reads UTF-8 only and gives an empty text for
// anything else. Their fields are short ("Кино"), too short alone for a guess of the set: the
// guess is made over all the chunk's text.

#include <taglib/fileref.h>

#include <functional>

namespace pellar::tagreader {

// The file that `open` opens, its RIFF INFO text decoded as legacy text
// (encoding::ConvertToUTF8) with the text of all its fields as the sample. A file with
// legacy INFO text is opened twice: once to gather the text, once to decode it.
TagLib::FileRef OpenDecodingInfoText(const std::function<TagLib::FileRef()>& open);

}  // namespace pellar::tagreader
