#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "internal/perror/perror.h"

// A certificate authority made at test time, and a server certificate it
// signed for 127.0.0.1 and localhost. Clients trust the authority's file;
// nothing turns certificate checks off.
namespace bd::testnet {

struct TestCA {
  std::string caFile;    // PEM certificate of the authority
  std::string certFile;  // PEM certificate of the server
  std::string keyFile;   // PEM private key of the server
};

// Writes the three files into `dir` (which must exist). The server
// certificate also holds `dnsNames`, for hosts that a test names in a DNS
// of its own.
perror::Result<TestCA> MakeTestCA(const std::filesystem::path& dir, const std::vector<std::string>& dnsNames = {});

}  // namespace bd::testnet
