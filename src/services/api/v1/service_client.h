#pragma once
// The client of the cloud library service "api.v1.Service": one unary call
// per method the library sync uses, in the service's own order. Each call
// sends the caller's request unchanged and gives a newly made reply, or the
// call's error exactly as the connection gave it; the connection adds the
// compression, the receive limit, the token and any retries.

#include <memory>
#include <string_view>

#include "grpc/connection.h"
#include "services/api/v1/api.pb.h"

namespace pellar::apiv1 {

namespace api = ::api::v1;
template <class T>
using CallResult = grpc::CallResult<T>;

// "/api.v1.Service/" and the method's name.
std::string MethodPath(std::string_view method);

class ServiceClient {
 public:
  virtual ~ServiceClient() = default;

  virtual CallResult<api::AlbumFindResponse> AlbumFind(
      const Context& context, const api::FindRequest& request,
      const grpc::CallOptions& options = {}) const = 0;
  virtual CallResult<api::Album> AlbumCreate(const Context& context, const api::Album& request,
                                             const grpc::CallOptions& options = {}) const = 0;
  virtual CallResult<api::Album> AlbumUpdate(const Context& context,
                                             const api::AlbumUpdateRequest& request,
                                             const grpc::CallOptions& options = {}) const = 0;
  virtual CallResult<api::DeleteResponse> AlbumDeleteById(
      const Context& context, const api::ByIdRequest& request,
      const grpc::CallOptions& options = {}) const = 0;
  virtual CallResult<api::Empty> MergeAlbums(const Context& context,
                                             const api::MergeRequest& request,
                                             const grpc::CallOptions& options = {}) const = 0;
  virtual CallResult<api::Empty> MoveAlbums(const Context& context,
                                            const api::MoveAlbumsRequest& request,
                                            const grpc::CallOptions& options = {}) const = 0;
  virtual CallResult<api::ArtistFindResponse> ArtistFind(
      const Context& context, const api::FindRequest& request,
      const grpc::CallOptions& options = {}) const = 0;
  virtual CallResult<api::Artist> ArtistCreate(const Context& context, const api::Artist& request,
                                               const grpc::CallOptions& options = {}) const = 0;
  virtual CallResult<api::Artist> ArtistUpdate(const Context& context,
                                               const api::ArtistUpdateRequest& request,
                                               const grpc::CallOptions& options = {}) const = 0;
  virtual CallResult<api::Empty> ArtistDeleteById(const Context& context,
                                                  const api::ByIdRequest& request,
                                                  const grpc::CallOptions& options = {}) const = 0;
  virtual CallResult<api::Empty> MergeArtists(const Context& context,
                                              const api::MergeRequest& request,
                                              const grpc::CallOptions& options = {}) const = 0;
  virtual CallResult<api::PlaylistItemFindResponse> PlaylistItemFind(
      const Context& context, const api::FindRequest& request,
      const grpc::CallOptions& options = {}) const = 0;
  virtual CallResult<api::PlaylistItemsCreateReqRes> PlaylistItemsCreate(
      const Context& context, const api::PlaylistItemsCreateReqRes& request,
      const grpc::CallOptions& options = {}) const = 0;
  virtual CallResult<api::PlaylistItem> PlaylistItemUpdate(
      const Context& context, const api::PlaylistItemUpdateRequest& request,
      const grpc::CallOptions& options = {}) const = 0;
  virtual CallResult<api::Empty> PlaylistItemsDeleteById(
      const Context& context, const api::ByIdsRequest& request,
      const grpc::CallOptions& options = {}) const = 0;
  virtual CallResult<api::PlaylistFindResponse> PlaylistFind(
      const Context& context, const api::FindRequest& request,
      const grpc::CallOptions& options = {}) const = 0;
  virtual CallResult<api::Playlist> PlaylistCreate(const Context& context,
                                                   const api::Playlist& request,
                                                   const grpc::CallOptions& options = {}) const = 0;
  virtual CallResult<api::Playlist> PlaylistUpdate(const Context& context,
                                                   const api::PlaylistUpdateRequest& request,
                                                   const grpc::CallOptions& options = {}) const = 0;
  virtual CallResult<api::Empty> PlaylistDeleteById(
      const Context& context, const api::ByIdRequest& request,
      const grpc::CallOptions& options = {}) const = 0;
  virtual CallResult<api::TrackFindResponse> TrackFind(
      const Context& context, const api::FindRequest& request,
      const grpc::CallOptions& options = {}) const = 0;
  virtual CallResult<api::TracksCreateReqRes> TracksCreate(
      const Context& context, const api::TracksCreateReqRes& request,
      const grpc::CallOptions& options = {}) const = 0;
  virtual CallResult<api::Track> TrackUpdate(const Context& context,
                                             const api::TrackUpdateRequest& request,
                                             const grpc::CallOptions& options = {}) const = 0;
  virtual CallResult<api::DeleteResponse> TracksDeleteById(
      const Context& context, const api::ByIdsRequest& request,
      const grpc::CallOptions& options = {}) const = 0;
  virtual CallResult<api::Empty> MoveTracks(const Context& context,
                                            const api::MoveTracksRequest& request,
                                            const grpc::CallOptions& options = {}) const = 0;
  virtual CallResult<api::UpdatesResponse> Updates(const Context& context,
                                                   const api::UpdatesRequest& request,
                                                   const grpc::CallOptions& options = {}) const = 0;
};

// A client over `connection`, which it shares and does not own alone.
std::unique_ptr<ServiceClient> NewServiceClient(std::shared_ptr<grpc::Connection> connection);

}  // namespace pellar::apiv1
