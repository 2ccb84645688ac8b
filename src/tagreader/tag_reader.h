#pragma once
// The one way into TagLib: tags, audio properties and the first embedded
// picture of an audio file (FFmpeg settling the properties TagLib gets wrong). TagLib keeps no
// state shared between files but its type resolvers (registered once, before the first read)
// and atomically counted strings, so different Files are read at once on different threads;
// one File is used by one thread at a time.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "lib/errors/error.h"

namespace pellar::tagreader {

class File {
 public:
  // Opens the file by its path (UTF-8, reaching TagLib unchanged), TagLib
  // choosing the file type, audio properties read at average accuracy. Any
  // file that cannot be opened or parsed gives "invalid file".
  static Result<File> Read(const std::filesystem::path& path);

  File(File&&) noexcept;
  File& operator=(File&&) noexcept;
  ~File();  // closes

  // Getters never fail: missing values are empty texts and zeros.
  std::string Title() const;
  std::string Artist() const;
  std::string Album() const;
  std::string Genre() const;
  std::string AlbumArtist() const;  // the "ALBUMARTIST" property
  std::int64_t Year() const;
  std::int64_t Track() const;
  std::int32_t TotalTracks() const;  // the "TOTALTRACKS" property
  std::int32_t DiscNumber() const;   // the "DISCNUMBER" property
  std::int32_t TotalDisks() const;   // the "TOTALDISCS" property
  // True exactly when the "COMPILATION" property is 1.
  bool IsCompilation() const;
  // The audio properties, 0 when unknown. TagLib's figures, except where FFmpeg reads
  // them from the audio: lengths TagLib lacks or guesses (an MP3 without a Xing or VBRI
  // header: its frames are counted), and the rate a stream plays at (HE-AAC's is twice its
  // header's). Values that no file can hold, as a damaged header gives, read as 0.
  std::chrono::nanoseconds Length() const;  // whole seconds
  int Bitrate() const;                      // kilobits per second
  int Samplerate() const;                   // hertz

  // The bytes of the first embedded picture; empty when there is none or it
  // is larger than utils::kPictureCapacity.
  std::string Artwork() const;

  // Releases TagLib's objects; a second call does nothing.
  void Close();

 private:
  struct Native;
  explicit File(std::unique_ptr<Native> native);
  std::int32_t IntValue(const char* key) const;
  template <class T, class Get>
  T WithTag(Get get) const;
  template <class T, class Get>
  T WithProperties(Get get) const;

  std::unique_ptr<Native> native_;
};

}  // namespace pellar::tagreader
