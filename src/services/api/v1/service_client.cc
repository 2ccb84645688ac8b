#include "services/api/v1/service_client.h"

namespace pellar::apiv1 {
namespace {

// serviceClient: holds the connection and nothing else.
class Client final : public ServiceClient {
 public:
  explicit Client(std::shared_ptr<grpc::Connection> connection)
      : connection_(std::move(connection)) {}

  CallResult<api::AlbumFindResponse> AlbumFind(const Context& c, const api::FindRequest& r,
                                               const grpc::CallOptions& o) const override {
    return Call<api::AlbumFindResponse>("AlbumFind", c, r, o);
  }
  CallResult<api::Album> AlbumCreate(const Context& c, const api::Album& r,
                                     const grpc::CallOptions& o) const override {
    return Call<api::Album>("AlbumCreate", c, r, o);
  }
  CallResult<api::Album> AlbumUpdate(const Context& c, const api::AlbumUpdateRequest& r,
                                     const grpc::CallOptions& o) const override {
    return Call<api::Album>("AlbumUpdate", c, r, o);
  }
  CallResult<api::DeleteResponse> AlbumDeleteById(const Context& c, const api::ByIdRequest& r,
                                                  const grpc::CallOptions& o) const override {
    return Call<api::DeleteResponse>("AlbumDeleteById", c, r, o);
  }
  CallResult<api::Empty> MergeAlbums(const Context& c, const api::MergeRequest& r,
                                     const grpc::CallOptions& o) const override {
    return Call<api::Empty>("MergeAlbums", c, r, o);
  }
  CallResult<api::Empty> MoveAlbums(const Context& c, const api::MoveAlbumsRequest& r,
                                    const grpc::CallOptions& o) const override {
    return Call<api::Empty>("MoveAlbums", c, r, o);
  }
  CallResult<api::ArtistFindResponse> ArtistFind(const Context& c, const api::FindRequest& r,
                                                 const grpc::CallOptions& o) const override {
    return Call<api::ArtistFindResponse>("ArtistFind", c, r, o);
  }
  CallResult<api::Artist> ArtistCreate(const Context& c, const api::Artist& r,
                                       const grpc::CallOptions& o) const override {
    return Call<api::Artist>("ArtistCreate", c, r, o);
  }
  CallResult<api::Artist> ArtistUpdate(const Context& c, const api::ArtistUpdateRequest& r,
                                       const grpc::CallOptions& o) const override {
    return Call<api::Artist>("ArtistUpdate", c, r, o);
  }
  CallResult<api::Empty> ArtistDeleteById(const Context& c, const api::ByIdRequest& r,
                                          const grpc::CallOptions& o) const override {
    return Call<api::Empty>("ArtistDeleteById", c, r, o);
  }
  CallResult<api::Empty> MergeArtists(const Context& c, const api::MergeRequest& r,
                                      const grpc::CallOptions& o) const override {
    return Call<api::Empty>("MergeArtists", c, r, o);
  }
  CallResult<api::PlaylistItemFindResponse> PlaylistItemFind(
      const Context& c, const api::FindRequest& r, const grpc::CallOptions& o) const override {
    return Call<api::PlaylistItemFindResponse>("PlaylistItemFind", c, r, o);
  }
  CallResult<api::PlaylistItemsCreateReqRes> PlaylistItemsCreate(
      const Context& c, const api::PlaylistItemsCreateReqRes& r,
      const grpc::CallOptions& o) const override {
    return Call<api::PlaylistItemsCreateReqRes>("PlaylistItemsCreate", c, r, o);
  }
  CallResult<api::PlaylistItem> PlaylistItemUpdate(const Context& c,
                                                   const api::PlaylistItemUpdateRequest& r,
                                                   const grpc::CallOptions& o) const override {
    return Call<api::PlaylistItem>("PlaylistItemUpdate", c, r, o);
  }
  CallResult<api::Empty> PlaylistItemsDeleteById(const Context& c, const api::ByIdsRequest& r,
                                                 const grpc::CallOptions& o) const override {
    return Call<api::Empty>("PlaylistItemsDeleteById", c, r, o);
  }
  CallResult<api::PlaylistFindResponse> PlaylistFind(const Context& c, const api::FindRequest& r,
                                                     const grpc::CallOptions& o) const override {
    return Call<api::PlaylistFindResponse>("PlaylistFind", c, r, o);
  }
  CallResult<api::Playlist> PlaylistCreate(const Context& c, const api::Playlist& r,
                                           const grpc::CallOptions& o) const override {
    return Call<api::Playlist>("PlaylistCreate", c, r, o);
  }
  CallResult<api::Playlist> PlaylistUpdate(const Context& c, const api::PlaylistUpdateRequest& r,
                                           const grpc::CallOptions& o) const override {
    return Call<api::Playlist>("PlaylistUpdate", c, r, o);
  }
  CallResult<api::Empty> PlaylistDeleteById(const Context& c, const api::ByIdRequest& r,
                                            const grpc::CallOptions& o) const override {
    return Call<api::Empty>("PlaylistDeleteById", c, r, o);
  }
  CallResult<api::TrackFindResponse> TrackFind(const Context& c, const api::FindRequest& r,
                                               const grpc::CallOptions& o) const override {
    return Call<api::TrackFindResponse>("TrackFind", c, r, o);
  }
  CallResult<api::TracksCreateReqRes> TracksCreate(const Context& c,
                                                   const api::TracksCreateReqRes& r,
                                                   const grpc::CallOptions& o) const override {
    return Call<api::TracksCreateReqRes>("TracksCreate", c, r, o);
  }
  CallResult<api::Track> TrackUpdate(const Context& c, const api::TrackUpdateRequest& r,
                                     const grpc::CallOptions& o) const override {
    return Call<api::Track>("TrackUpdate", c, r, o);
  }
  CallResult<api::DeleteResponse> TracksDeleteById(const Context& c, const api::ByIdsRequest& r,
                                                   const grpc::CallOptions& o) const override {
    return Call<api::DeleteResponse>("TracksDeleteById", c, r, o);
  }
  CallResult<api::Empty> MoveTracks(const Context& c, const api::MoveTracksRequest& r,
                                    const grpc::CallOptions& o) const override {
    return Call<api::Empty>("MoveTracks", c, r, o);
  }
  CallResult<api::UpdatesResponse> Updates(const Context& c, const api::UpdatesRequest& r,
                                           const grpc::CallOptions& o) const override {
    return Call<api::UpdatesResponse>("Updates", c, r, o);
  }

 private:
  template <class Reply>
  CallResult<Reply> Call(std::string_view method, const Context& context,
                         const google::protobuf::MessageLite& request,
                         const grpc::CallOptions& options) const {
    Reply reply;
    auto status = connection_->Invoke(context, MethodPath(method), request, reply, options);
    if (!status) return std::unexpected(status.error());
    return reply;
  }

  std::shared_ptr<grpc::Connection> connection_;
};

}  // namespace

std::string MethodPath(std::string_view method) { return "/api.v1.Service/" + std::string(method); }

std::unique_ptr<ServiceClient> NewServiceClient(std::shared_ptr<grpc::Connection> connection) {
  return std::make_unique<Client>(std::move(connection));
}

}  // namespace pellar::apiv1
