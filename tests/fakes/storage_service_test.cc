// The storage stand-in's own index of its files by digest, as a "sync" meets it.

#include "fakes/storage_service.h"

#include <gtest/gtest.h>

#include "fakes/test_certificates.h"
#include "lib/openssl/sha1.h"
#include "qozcloud/client.h"
#include "testing/eventually.h"

namespace pellar::fakes {
namespace {

// A file replaced by one of another digest is found by the new digest only, and once deleted
// by neither: a "sync" of the old body uploads it rather than checking the file that took its
// place.
TEST(FakeStorageTest, AReplacedFileIsFoundByItsNewDigestOnly) {
  auto storage = FakeStorage::Start();
  ASSERT_TRUE(storage) << storage.error().message();
  const curl::Client http{
      {.ca_pem = SharedTestCertificates().ca_pem, .connect_timeout = pellar::testing::kPatience}};
  auto client = qozcloud::NewClient({.http = &http});
  client->SetAccountData(
      {.profile = {.clouds = {(*storage)->host()}, .token = (*storage)->token()}});
  // Longer than the block a check reads.
  const std::string old_body(4096, 'o'), new_body(4096, 'n');
  // What a "sync" of a file with this body is answered: the file to check, or "" to upload.
  auto checked = [&](const std::string& body) -> std::string {
    auto answer = client->UploadRequest(
        Context::Background(),
        {.folders = {{.name = "Music",
                      .files = {{.name = "a.flac",
                                 .sha1 = openssl::Hex(openssl::Sha1::Of(body)),
                                 .size = static_cast<int64_t>(body.size()),
                                 .type = "flac"}}}}});
    EXPECT_TRUE(answer) << answer.error().message();
    if (!answer || answer->FileList().size() != 1) return "no answer";
    const qozcloud::URFile file = answer->FileList()[0];
    return file.IsOnlyCheck() ? file.id : "";
  };

  const std::string id = (*storage)->Put("Music/a.flac", old_body);
  EXPECT_EQ(checked(old_body), id);
  ASSERT_EQ((*storage)->Put("Music/a.flac", new_body, {.id = id}), id);
  EXPECT_EQ((*storage)->Files().size(), 1u);
  EXPECT_TRUE((*storage)->Get(id)->content == new_body) << "the old body is served";
  EXPECT_EQ(checked(old_body), "");
  EXPECT_EQ(checked(new_body), id);

  auto deleted = client->DeleteRequest(Context::Background(), {id});
  ASSERT_TRUE(deleted) << deleted.error().message();
  EXPECT_EQ(checked(old_body), "");
  EXPECT_EQ(checked(new_body), "");
}

}  // namespace
}  // namespace pellar::fakes
