/*
 * Tests the library.v1 ChangeEvents server stream from the client side: events the fake cloud
 * emits as records are stored or published, resume tokens, and how ends and failures show up. Recv
 * returns a result that is false on a failed call. Otherwise it holds an optional event, which is
 * empty at the normal end of the stream. Open and Next wrap the call and the read, recording an
 * expectation failure when a stream or event is missing.
 */
#include "services/library/v1/service_client.h"

#include <gtest/gtest.h>

#include "ptypes/objectid/objectid.h"
#include "services/cloud_fixture.h"
#include "services/library/v1/document.h"

namespace pellar::libraryv1 {
namespace {

using grpc::StatusCode;
namespace api = ::api::v1;

class ChangeEventsTest : public testing::CloudTest {
 protected:
  void SetUp() override {
    CloudTest::SetUp();
    client_ = NewServiceClient(channel_);
  }

  std::unique_ptr<ChangeEventsStream> Open(const std::string& token = "",
                                           const grpc::CallOptions& options = {}) {
    ChangeEventRequest request;
    request.set_resumetoken(token);
    auto stream = client_->ChangeEvents(background_, request, options);
    EXPECT_TRUE(stream);
    // On a failed call the failure is recorded and null is returned.
    return stream ? std::move(*stream) : nullptr;
  }

  ChangeEvent Next(ChangeEventsStream& stream) {
    auto event = stream.Recv();
    EXPECT_TRUE(event && *event);
    // An error or the end yields a default ChangeEvent, so callers read empty fields.
    return event && *event ? **event : ChangeEvent();
  }

  api::Track Track(int n) {
    api::Track t;
    t.mutable_id()->CopyFrom(Id(n));
    t.set_name("track " + std::to_string(n));
    return t;
  }

  std::unique_ptr<ServiceClient> client_;
};

TEST_F(ChangeEventsTest, DeliversChangesAndEndsNormally) {
  auto stream = Open();
  cloud_->Put(Track(1));
  ChangeEvent event = Next(*stream);
  EXPECT_EQ(event.operationtype(), "insert");
  EXPECT_EQ(event.documenttype(), ::library::v1::track);
  EXPECT_EQ(objectid::Hex(event.documentid()), objectid::Hex(Id(1)));
  auto document = UnpackDocument(event);
  ASSERT_TRUE(document) << document.error().message();
  EXPECT_EQ(std::get<api::Track>(*document).name(), "track 1");

  auto calls = cloud_->server().calls();
  EXPECT_EQ(calls.back().method, "/library.v1.Service/ChangeEvents");
  EXPECT_EQ(calls.back().request, "");  // an empty token sends an empty message

  // Waits until the fake cloud holds one open change stream, so EndChangeStreams reaches this one.
  ASSERT_TRUE(cloud_->WaitForChangeStreams(1));
  cloud_->EndChangeStreams();
  auto end = stream->Recv();
  ASSERT_TRUE(end) << end.error().message;
  EXPECT_FALSE(*end);  // the end of the stream, not an error
  // After the end, further reads still succeed and still return no event.
  EXPECT_FALSE(stream->Recv().value());
  stream->CloseSend();
}

TEST_F(ChangeEventsTest, ResumesAfterTheLastAppliedEvent) {
  cloud_->Put(Track(1));
  cloud_->Put(Track(2));
  cloud_->Put(Track(3));
  std::string token;
  {
    auto stream = Open();
    Next(*stream);
    // This is the second event's token. Opening with it must resume at track 3, the first event
    // after it.
    token = Next(*stream).resumetoken();
  }  // dropped mid-stream: the client stops reading
  auto resumed = Open(token);
  EXPECT_EQ(objectid::Hex(Next(*resumed).documentid()), objectid::Hex(Id(3)));
}

TEST_F(ChangeEventsTest, OddEventsArriveAsTheyAre) {
  auto stream = Open();
  ChangeEvent future;
  // Document type 7 must reach the client as the same number. The event carries no document, so
  // UnpackDocument fails.
  future.set_documenttype(static_cast<::library::v1::DocumentType>(7));
  future.set_operationtype("replace");
  cloud_->Publish(future);  // no resume token either
  ChangeEvent got = Next(*stream);
  EXPECT_EQ(static_cast<int>(got.documenttype()), 7);
  EXPECT_TRUE(got.resumetoken().empty());
  EXPECT_FALSE(UnpackDocument(got));
}

TEST_F(ChangeEventsTest, FailuresEndTheStreamWithTheirStatus) {
  auto broken = Open();
  ASSERT_TRUE(cloud_->WaitForChangeStreams(1));
  cloud_->BreakChangeStreams();
  auto error = broken->Recv();
  ASSERT_FALSE(error);
  EXPECT_EQ(error.error().code, StatusCode::kInternal);
  EXPECT_FALSE(broken->Recv().value());  // nothing more after the error

  // A 4096-byte receive limit applies to this call alone. The 10,000-byte name makes the insert
  // event larger than that, so the read fails with RESOURCE_EXHAUSTED.
  auto small = Open("", {.max_receive_message_size = 4096});
  api::Track big = Track(5);
  big.set_name(std::string(10'000, 'n'));
  cloud_->Put(big);
  auto over = small->Recv();
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().code, StatusCode::kResourceExhausted);

  // Only the ChangeEvents path refuses, and only once. Open still returns a stream, and the status
  // arrives at the first Recv.
  cloud_->server().FailOnceUnauthenticated("/library.v1.Service/ChangeEvents");
  auto refused = Open();
  auto first = refused->Recv();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().code, StatusCode::kUnauthenticated);
}

}  // namespace
}  // namespace pellar::libraryv1
