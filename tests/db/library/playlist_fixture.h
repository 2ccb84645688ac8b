#pragma once
// The library commands served over a real WebSocket (see ws_fixture.h), with helpers to fill
// playlists and read back their order and the queued up-sync rows.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ptypes/hex.h"
#include "services/api/v1/api.pb.h"
#include "services/api/v1/records.h"
#include "ws_fixture.h"

namespace pellar::library {

using Json = nlohmann::json;

class PlaylistWsTest : public LibraryWsTest {
 protected:
  // The reply {uuid, cmd, data, error} to the command "library.<name>".
  Json Ask(const std::string& name, const Json& params) {
    return Request("u", "library." + name, params);
  }
  // The data of a reply that must carry no error.
  Json Ok(const std::string& name, const Json& params) {
    Json reply = Ask(name, params);
    EXPECT_FALSE(reply.contains("error")) << name << " " << params << ": " << reply;
    return reply.value("data", Json());
  }
  std::string Err(const std::string& name, const Json& params) {
    return Ask(name, params).value("error", "");
  }

  // A playlist made by name holding one address item per entry ("a", "b" ...), in order.
  std::string PlaylistOf(const std::string& name, const std::vector<std::string>& urls) {
    Json items = Json::array();
    for (const std::string& url : urls) items.push_back({{"itemUrl", url}});
    Ok("createPlaylistItems", {{"playlist", {{"name", name}}}, {"items", items}});
    for (const api::Playlist& playlist : All<api::Playlist>()) {
      if (playlist.name() == name) return objectid::Hex(playlist.id());
    }
    ADD_FAILURE() << "no playlist " << name;
    return "";
  }
  // The live items of the playlist by orderNum, each as "<itemUrl>@<orderNum>".
  std::vector<std::string> Order(const std::string& playlist_id) {
    std::vector<std::string> order;
    for (const api::PlaylistItem& item : Items(playlist_id)) {
      order.push_back(item.itemurl() + "@" + std::to_string(item.ordernum()));
    }
    return order;
  }
  std::vector<api::PlaylistItem> Items(const std::string& playlist_id, bool live = true) {
    driver::Query query;
    query.where = {driver::Where("playlistId", driver::FieldOpEq, playlist_id)};
    if (live) query.where.push_back(driver::Where("isDeleted", driver::FieldOpEq, false));
    query.order = {"orderNum", "itemUrl"};
    std::vector<api::PlaylistItem> items;
    EXPECT_TRUE(driver_->Find(items, &query));
    return items;
  }
  // The identifier of the playlist's item with that address.
  std::string ItemId(const std::string& playlist_id, const std::string& url) {
    for (const api::PlaylistItem& item : Items(playlist_id, false)) {
      if (item.itemurl() == url) return objectid::Hex(item.id());
    }
    ADD_FAILURE() << "no item " << url;
    return "";
  }
  api::Playlist StoredPlaylist(const std::string& id) {
    api::Playlist playlist;
    *playlist.mutable_id() = Id(id);
    EXPECT_TRUE(driver_->Get(playlist));
    return playlist;
  }
  static objectid::ObjectId Id(const std::string& hex) {
    auto id = ptypes::ObjectIDFromHex(hex);
    EXPECT_TRUE(id) << hex;
    return id ? *id : objectid::ObjectId();
  }
  // The rows queued since `before` rows were there, as "<type>/<op>[/<related hex>]".
  std::vector<std::string> QueuedSince(size_t before) {
    std::vector<std::string> rows;
    std::vector<UpSyncItem> all = All<UpSyncItem>();
    for (size_t i = before; i < all.size(); ++i) {
      std::string row = std::to_string(all[i].type()) + "/" + std::to_string(all[i].op());
      if (all[i].has_related_id()) row += "/" + objectid::Hex(all[i].related_id());
      rows.push_back(row);
    }
    return rows;
  }
  size_t QueuedCount() { return All<UpSyncItem>().size(); }
  // As the up-sync client does once it has sent the rows.
  void MarkQueueDone() {
    driver::Query pending;
    pending.where = {driver::Where("done", driver::FieldOpEq, false)};
    ASSERT_TRUE(driver_->Updates(UpSyncItem::default_instance(), &pending,
                                 {{"done", driver::Value(true)}}));
  }
};

}  // namespace pellar::library
