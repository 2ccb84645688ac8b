// The storage stand-in as a program, for trying the client by hand and for tests that start
// Pellar itself: serves the files named on the command line under "Music/", writes the test
// authority's certificate to --ca FILE, prints its addresses and runs until standard input ends.

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "fakes/storage_service.h"
#include "fakes/test_certificates.h"

int main(int argc, char** argv) {
  using namespace pellar;
  auto storage = fakes::FakeStorage::Start();
  if (!storage) {
    std::cerr << storage.error().message() << "\n";
    return 1;
  }
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--ca" && i + 1 < argc) {
      std::ofstream(argv[++i]) << fakes::SharedTestCertificates().ca_pem;
      continue;
    }
    std::ifstream in(arg, std::ios::binary);
    if (!in) {
      std::cerr << "could not read " << arg << "\n";
      return 1;
    }
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string id =
        (*storage)->Put("Music/" + arg.substr(arg.find_last_of('/') + 1), std::move(content));
    std::cout << "file " << id << " " << arg << "\n";
  }
  std::cout << "storage host: " << (*storage)->host() << "\n"
            << "file host: " << (*storage)->file_server().host() << "\n"
            << "token: " << (*storage)->token() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
