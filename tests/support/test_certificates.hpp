// A certificate authority and a server certificate for 127.0.0.1 and localhost, made for one test
// in its own folder (nothing is added to the system's trust store).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace vz::testing {

struct TestCertificates {
  std::filesystem::path caCertificate;
  std::filesystem::path serverCertificate;
  std::filesystem::path serverKey;
};

inline TestCertificates makeTestCertificates(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  std::string d = dir.string();
  std::string script =
      "set -e; cd '" + d + "'; "
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
      "-keyout ca.key -out ca.crt -subj '/CN=vavederezo test authority' "
      "-addext 'basicConstraints=critical,CA:TRUE' -addext 'keyUsage=critical,keyCertSign' 2>/dev/null; "
      "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key "
      "-out server.csr -subj '/CN=localhost' 2>/dev/null; "
      "printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\nextendedKeyUsage=serverAuth\\n' > server.ext; "
      "openssl x509 -req -days 2 -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial "
      "-extfile server.ext -out server.crt 2>/dev/null";
  if (std::system(script.c_str()) != 0) {
    throw std::runtime_error("cannot make test certificates in " + d);
  }
  return {dir / "ca.crt", dir / "server.crt", dir / "server.key"};
}

}  // namespace vz::testing
