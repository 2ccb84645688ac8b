// Tag reads per second over 2,000 ordinary files (warm cache): the tag reader ("after")
// against a bare TagLib FileRef loop reading the same values, TagLib's figures as they come
// ("before"), in the same run, on one thread and on eight. Then the reader over files whose
// properties FFmpeg settles, and over long CBR MP3s without an Info header, whose frames the reader
// samples.

#include <taglib/fileref.h>
#include <taglib/tag.h>
#include <taglib/tpropertymap.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>
#include <vector>

#include "media_fixtures/media_fixtures.h"
#include "media_fixtures/unusual_files.h"
#include "tagreader/tag_reader.h"

namespace {

using pellar::testing::MakeTone;
using pellar::testing::TempDir;

constexpr int kFiles = 2000;

std::vector<std::filesystem::path> MakeFiles(const TempDir& dir) {
  const std::pair<const char*, const char*> kKinds[] = {
      {"mp3", "-c:a libmp3lame -id3v2_version 3"},
      {"flac", "-c:a flac"},
      {"ogg", "-c:a libvorbis"},
      {"m4a", "-c:a aac"},
  };
  const char* kTags =
      " -metadata title=Title -metadata artist=Artist -metadata album=Album -metadata genre=Jazz"
      " -metadata date=1999 -metadata track=3/12 -metadata album_artist=Various -metadata disc=1/2";
  std::vector<std::filesystem::path> files;
  for (auto [ext, args] : kKinds) {
    auto base = dir / (std::string("base.") + ext);
    if (!MakeTone(base, std::string(args) + kTags, 3)) return {};
    for (int i = 0; i < kFiles / 4; ++i) {
      files.push_back(dir / (std::to_string(i) + "." + ext));
      std::filesystem::copy_file(base, files.back());
    }
  }
  return files;
}

std::int64_t ReadWithTagReader(const std::filesystem::path& path) {
  auto file = pellar::tagreader::File::Read(path);
  if (!file) return 0;
  std::int64_t sum = file->Title().size() + file->Artist().size() + file->Album().size() +
                     file->Genre().size() + file->AlbumArtist().size() + file->Year() +
                     file->Track() + file->TotalTracks() + file->DiscNumber() + file->TotalDisks() +
                     file->IsCompilation() + file->Length().count() + file->Bitrate() +
                     file->Samplerate();
  file->Close();
  return sum;
}

std::int64_t ReadWithFileRef(const std::filesystem::path& path) {
  TagLib::FileRef ref(path.c_str(), true, TagLib::AudioProperties::Average);
  if (ref.isNull()) return 0;
  const TagLib::Tag* tag = ref.tag();
  const TagLib::AudioProperties* props = ref.audioProperties();
  const TagLib::PropertyMap map = ref.file()->properties();
  std::int64_t sum = tag->title().to8Bit(true).size() + tag->artist().to8Bit(true).size() +
                     tag->album().to8Bit(true).size() + tag->genre().to8Bit(true).size() +
                     tag->year() + tag->track() + props->length() + props->bitrate() +
                     props->sampleRate();
  for (const char* key : {"ALBUMARTIST", "TOTALTRACKS", "DISCNUMBER", "TOTALDISCS", "COMPILATION"})
    if (auto it = map.find(key); it != map.end() && !it->second.isEmpty())
      sum += it->second.front().size();
  return sum;
}

// Reads `files` on `threads` threads, each taking every threads-th file.
template <class Read>
double ReadsPerSecond(const std::vector<std::filesystem::path>& files, Read read, int threads) {
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> readers;
  for (int t = 0; t < threads; ++t)
    readers.emplace_back([&, t] {
      std::int64_t sum = 0;
      for (size_t i = t; i < files.size(); i += threads) sum += read(files[i]);
      benchmark::DoNotOptimize(sum);
    });
  for (auto& reader : readers) reader.join();
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return files.size() / took.count();
}

// Runs both loops over `files` once a benchmark iteration (after one warming run of the page
// cache and TagLib) and reports their mean rates.
void CompareReads(benchmark::State& state, const std::vector<std::filesystem::path>& files,
                  int threads = 1) {
  ReadsPerSecond(files, ReadWithTagReader, threads);
  double after = 0, before = 0;
  for (auto _ : state) {
    after += ReadsPerSecond(files, ReadWithTagReader, threads);
    before += ReadsPerSecond(files, ReadWithFileRef, threads);
  }
  state.counters["after_reads_per_s"] = after / state.iterations();
  state.counters["before_reads_per_s"] = before / state.iterations();
  state.counters["ratio"] = after / before;
}

// The aim on these ordinary files: a ratio over 0.9.
void BM_TagReads(benchmark::State& state) {
  TempDir dir;
  auto files = MakeFiles(dir);
  if (files.empty()) return state.SkipWithError("could not make the files");
  CompareReads(state, files);
}
BENCHMARK(BM_TagReads)->Iterations(3)->Unit(benchmark::kMillisecond);

// The same files on eight threads, as an import reads them: the reader's budget and its
// shared state must not serialise what TagLib does side by side.
void BM_TagReadsOnEightThreads(benchmark::State& state) {
  TempDir dir;
  auto files = MakeFiles(dir);
  if (files.empty()) return state.SkipWithError("could not make the files");
  CompareReads(state, files, 8);
}
BENCHMARK(BM_TagReadsOnEightThreads)->Iterations(3)->Unit(benchmark::kMillisecond);

// 50 copies of each unusual file (VBR MP3 without Xing, Ogg FLAC, HE-AAC, RF64, module...):
// what reading them through FFmpeg costs beside TagLib alone.
void BM_UnusualTagReads(benchmark::State& state) {
  TempDir dir;
  std::vector<std::filesystem::path> files;
  for (const auto& unusual : pellar::testing::UnusualFiles()) {
    auto base = dir / ("base-" + unusual.name);
    if (!unusual.make(base)) return state.SkipWithError("could not make the files");
    for (int i = 0; i < 50; ++i) {
      files.push_back(dir / (std::to_string(i) + "-" + unusual.name));
      std::filesystem::copy_file(base, files.back());
    }
  }
  CompareReads(state, files);
}
BENCHMARK(BM_UnusualTagReads)->Iterations(3)->Unit(benchmark::kMillisecond);

// 200 hard links of one 25-minute CBR MP3 of 24 MB without a Xing or Info header, as old
// rippers wrote them: the reader samples its frame headers at four places. The aim: a ratio
// of 0.8 or more.
void BM_CbrWithoutInfoHeader(benchmark::State& state) {
  TempDir dir;
  const auto base = dir / "base.mp3";
  if (!MakeTone(base, "-c:a libmp3lame -b:a 128k -write_xing 0", 1500))
    return state.SkipWithError("could not make the file");
  std::vector<std::filesystem::path> files;
  for (int i = 0; i < 200; ++i) {
    files.push_back(dir / (std::to_string(i) + ".mp3"));
    std::filesystem::create_hard_link(base, files.back());
  }
  CompareReads(state, files);
}
BENCHMARK(BM_CbrWithoutInfoHeader)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
