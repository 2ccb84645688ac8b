#pragma once
// The records of the storage protocol that the client itself keeps: the user's account and
// profile, this computer, and the error answer of the service.

#include <cstdint>
#include <string>
#include <vector>

#include "lib/curl/body_excerpt.h"
#include "lib/decode/decode.h"
#include "lib/errors/error.h"

namespace pellar::qozcloud {

// This computer, as the "login" commands name it.
struct Device {
  std::string id;    // "id": the hardware address of the first interface that is up
  std::string name;  // "name": the host name
  int64_t t = 0;     // "t": always 0
};

// Signing texts of the account commands; both empty in this program.
struct Passwords {
  std::string master;          // read by no command
  std::string account_update;  // appended to the texts the account commands sign
};

// The service's account answer and the client's view of the user.
struct Profile {
  std::vector<std::string> clouds;  // "clouds": host names of the user's storage hosts
  std::string cmd;
  std::string crypted;
  uint64_t device_id = 0;  // "deviceID"
  std::string login;
  std::string name;
  uint64_t status = 0;
  std::string token;  // the storage access token
};
inline constexpr auto DecodeFields(const Profile*) {
  using decode::Field;
  return decode::Fields(Field{"clouds", &Profile::clouds}, Field{"cmd", &Profile::cmd},
                        Field{"crypted", &Profile::crypted}, Field{"deviceID", &Profile::device_id},
                        Field{"login", &Profile::login}, Field{"name", &Profile::name},
                        Field{"status", &Profile::status}, Field{"token", &Profile::token});
}

struct Account {
  std::string email;
  Profile profile;
};

// The error answer of the service: {"answer": {"cmd", "status", "error"}}.
struct Answer {
  std::string cmd;
  int64_t status = 0;  // ResponseStatus
  std::string error;
};
inline constexpr auto DecodeFields(const Answer*) {
  using decode::Field;
  return decode::Fields(Field{"cmd", &Answer::cmd}, Field{"status", &Answer::status},
                        Field{"error", &Answer::error});
}
struct Response {
  Answer answer;
};
inline constexpr auto DecodeFields(const Response*) {
  return decode::Fields(decode::Field{"answer", &Response::answer});
}

// An answer with HTTP status 400 or above, or a 503 whose answer status ends the retries.
struct RequestError {
  long code = 0;
  std::string status;  // "404 Not Found"
  Response response;   // as far as the body could be read
  std::string body;

  // "404 Not Found: <body>", of the body its excerpt.
  std::string Text() const { return status + ": " + curl::BodyExcerpt(body); }
};

}  // namespace pellar::qozcloud
