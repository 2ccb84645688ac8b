#pragma once
// The unary methods of the cloud library service "api.v1.Service", in the service's own
// order, as X(name, request, response) of the records in api.proto: the one list that the
// client's interface and its implementation are written from.

#define PELLAR_APIV1_METHODS(X)                                                \
  X(AlbumFind, FindRequest, AlbumFindResponse)                                 \
  X(AlbumCreate, Album, Album)                                                 \
  X(AlbumUpdate, AlbumUpdateRequest, Album)                                    \
  X(AlbumDeleteById, ByIdRequest, DeleteResponse)                              \
  X(MergeAlbums, MergeRequest, Empty)                                          \
  X(MoveAlbums, MoveAlbumsRequest, Empty)                                      \
  X(ArtistFind, FindRequest, ArtistFindResponse)                               \
  X(ArtistCreate, Artist, Artist)                                              \
  X(ArtistUpdate, ArtistUpdateRequest, Artist)                                 \
  X(ArtistDeleteById, ByIdRequest, Empty)                                      \
  X(MergeArtists, MergeRequest, Empty)                                         \
  X(PlaylistItemFind, FindRequest, PlaylistItemFindResponse)                   \
  X(PlaylistItemsCreate, PlaylistItemsCreateReqRes, PlaylistItemsCreateReqRes) \
  X(PlaylistItemUpdate, PlaylistItemUpdateRequest, PlaylistItem)               \
  X(PlaylistItemsDeleteById, ByIdsRequest, Empty)                              \
  X(PlaylistFind, FindRequest, PlaylistFindResponse)                           \
  X(PlaylistCreate, Playlist, Playlist)                                        \
  X(PlaylistUpdate, PlaylistUpdateRequest, Playlist)                           \
  X(PlaylistDeleteById, ByIdRequest, Empty)                                    \
  X(TrackFind, FindRequest, TrackFindResponse)                                 \
  X(TracksCreate, TracksCreateReqRes, TracksCreateReqRes)                      \
  X(TrackUpdate, TrackUpdateRequest, Track)                                    \
  X(TracksDeleteById, ByIdsRequest, DeleteResponse)                            \
  X(MoveTracks, MoveTracksRequest, Empty)                                      \
  X(Updates, UpdatesRequest, UpdatesResponse)
