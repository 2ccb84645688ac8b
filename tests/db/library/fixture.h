/*
 * LibraryTest gives each test a fresh library driver opened in its own temporary directory, with
 * the up-sync and upload tables created up front. The driver is closed before the directory goes
 * away. UpSyncEvents is meant to be built inside a test: it listens on the bus from construction
 * until destruction and records every added up-sync item. A test can then read the recorded items,
 * or act on each one through the callback, as it is published.
 */
#pragma once
// A library over a fresh SQLite file in a temporary folder, and a bus subscriber that keeps
// the queued up-sync rows it is told about.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/driver/sqldriver/sql_driver.h"
#include "db/library/library.h"
#include "lib/bus/bus.h"
#include "lib/thread/mutex.h"
#include "ptypes/objectid/objectid.h"
#include "testing/library_file.h"
#include "testing/temp_dir.h"

namespace pellar::library {

// Construction and destruction bracket the subscription, so only events published while an
// instance lives are seen.
class UpSyncEvents : public bus::Subscriber {
 public:
  // `on_event` runs as the event is published (with the bus's lock held).
  explicit UpSyncEvents(std::function<void(const UpSyncItem&)> on_event = nullptr)
      : on_event_(std::move(on_event)) {
    bus::Subscribe(this, 0, {bus::BusUpSyncItemAdded});
  }
  ~UpSyncEvents() override { bus::Unsubscribe(this, {bus::BusUpSyncItemAdded}); }

  void Receive(const bus::EventPtr& event) override {
    // std::any_cast to a reference throws std::bad_any_cast if the event carries anything but an
    // UpSyncItem.
    const auto& item = std::any_cast<const UpSyncItem&>(event->data);
    // The callback runs before mutex_ is taken, so it can call items() without deadlocking on this
    // object's lock.
    if (on_event_) on_event_(item);
    thread::MutexLock lock(mutex_);
    items_.push_back(item);
  }
  // Returns a copy taken under the lock, so callers can read it while further events keep
  // arriving.
  std::vector<UpSyncItem> items() {
    thread::MutexLock lock(mutex_);
    return items_;
  }

 private:
  std::function<void(const UpSyncItem&)> on_event_;
  thread::Mutex mutex_;
  std::vector<UpSyncItem> items_ GUARDED_BY(mutex_);
};

class LibraryTest : public ::testing::Test {
 protected:
  // Each test gets a new file under its own directory, so no rows carry over between tests.
  void SetUp() override {
    driver_ = testing::OpenLibraryFile(dir_ / "library");
    ASSERT_TRUE(driver_);
    // ASSERT in SetUp stops the test before its body runs if either table cannot be created.
    ASSERT_TRUE(driver_->CreateTable(UpSyncItem::default_instance()));
    ASSERT_TRUE(driver_->CreateTable(UploadItem::default_instance()));
  }
  void TearDown() override {
    // The Close status is discarded; the reset below runs even if Close fails.
    if (driver_) (void)driver_->Close();
    driver_.reset();
  }

  template <class T>
  std::vector<T> All() {
    return testing::All<T>(*driver_);
  }

  // A fresh object ID on each call, built from a new oid.
  static objectid::ObjectId NewId() { return objectid::FromOid(objectid::NewOid()); }

  // The metadata of one uploaded file.
  static Info File(std::string file_item_id, std::string format,
                   std::vector<std::string> track_names, std::string album = "Blue Train",
                   std::string artist = "John Coltrane") {
    Info info;
    info.artist.set_name(std::move(artist));
    info.album.set_name(std::move(album));
    // One track is added per name, in the given order; an empty list yields an Info with no
    // tracks.
    for (std::string& name : track_names) info.tracks.emplace_back().set_name(std::move(name));
    info.file_item_id = std::move(file_item_id);
    info.format = std::move(format);
    return info;
  }

  // dir_ is declared before driver_, so driver_ is destroyed first and the directory is removed
  // only after the driver is gone.
  pellar::testing::TempDir dir_;
  std::unique_ptr<driver::sqldriver::SqlDriver> driver_;
};

}  // namespace pellar::library
