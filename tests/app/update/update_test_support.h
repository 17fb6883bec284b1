// Helpers for the updater tests: a temporary folder, bundles on disk, archives written with
// libarchive (any entry, also the hostile ones), an in-memory HTTP client, and a loopback https
// server whose throw-away certificate only the test trusts.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/http_client.h"

namespace sorim::testing {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with everything in it.
class TemporaryFolder {
 public:
  // mkdtemp replaces the six X's inside the string it is given, so the pattern has to be a
  // writable copy; path_ stays empty if no folder could be made.
  TemporaryFolder() {
    std::string pattern = (fs::temp_directory_path() / "sorim-test-XXXXXX").string();
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TemporaryFolder() {
    // The error_code overload keeps the destructor from throwing, even while a failed test is
    // unwinding; what cannot be removed stays behind without a word.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

inline void writeFile(const fs::path& file, const std::string& contents) {
  fs::create_directories(file.parent_path());
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file, so the caller may read it or change its mode on the next line. Writing over a file keeps
  // its old mode.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << contents;
}

inline std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  // A file that cannot be opened reads as empty, so comparing it with an expected marker fails the
  // expectation and throws nothing.
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::string infoPlist(const std::string& identifier, const std::string& version,
                             const std::string& build, const std::string& extra = "") {
  // The values go in as they are, without XML escaping, which lets a caller pass whole elements, a
  // long comment or deep nesting through extra.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>CFBundleIdentifier</key><string>" + identifier + "</string>"
         "<key>CFBundleShortVersionString</key><string>" + version + "</string>"
         "<key>CFBundleVersion</key><string>" + build + "</string>" + extra +
         "</dict></plist>\n";
}

// A bundle directory: an executable whose text is `marker` (named in Info.plist), Info.plist and a
// resource.
inline void makeBundle(const fs::path& dir, const std::string& identifier, const std::string& version,
                       const std::string& build, const std::string& marker) {
  // The marker is how tests tell which build stands in a folder: they read this one file and
  // compare it with "old" or "new".
  writeFile(dir / "sorim", marker);
  // A newly written file has no execute bit, so this follows the write; signing a bundle made here
  // lists "sorim" among its executables.
  fs::permissions(dir / "sorim", fs::perms(0755));
  writeFile(dir / "Info.plist", infoPlist(identifier, version, build,
                                          "<key>CFBundleExecutable</key><string>sorim</string>"));
  writeFile(dir / "Resources" / "ko_extra.txt", "안녕 10\n");
}

// Tests fill this by position as kind, path, data, target, mode, and leave out the trailing fields
// they don't need, so the order of the members matters.
struct ArchiveEntry {
  enum class Kind { file, folder, link, hardLink, characterDevice, fifo } kind = Kind::file;
  std::string path{};
  std::string data{};    // files
  std::string target{};  // links
  int mode = 0644;
};

// Every file, folder and link under dir, with paths starting with prefix.
inline std::vector<ArchiveEntry> entriesOf(const fs::path& dir, const std::string& prefix) {
  std::vector<ArchiveEntry> entries;
  // The top folder comes first, so a test can insert its own entries at begin() + 1, after the
  // folder and ahead of the bundle's contents.
  entries.push_back({ArchiveEntry::Kind::folder, prefix, "", "", 0755});
  for (const auto& item : fs::recursive_directory_iterator(dir)) {
    // For dir /t/Sorim.app and prefix "Sorim.app", the item /t/Sorim.app/Resources/ko_extra.txt
    // becomes "Sorim.app/Resources/ko_extra.txt".
    const std::string path = prefix + "/" + item.path().lexically_relative(dir).generic_string();
    // symlink_status looks at the link itself; status would follow it and pack a copy of its
    // target. The iterator doesn't descend into linked folders either.
    const auto status = item.symlink_status();
    const int mode = static_cast<int>(status.permissions() & fs::perms::mask);
    if (fs::is_symlink(status))
      entries.push_back({ArchiveEntry::Kind::link, path, "", fs::read_symlink(item.path()).string(), 0777});
    else if (fs::is_directory(status))
      entries.push_back({ArchiveEntry::Kind::folder, path, "", "", mode});
    else
      entries.push_back({ArchiveEntry::Kind::file, path, readFile(item.path()), "", mode});
  }
  return entries;
}

// zip64: a zip with the zip64 end records, as made for archives of over 65,535 entries or 4 GiB.
enum class ArchiveFormat { zip, tarGz, zip64 };

// The archive's bytes.
inline std::string writeArchive(ArchiveFormat format, const std::vector<ArchiveEntry>& entries) {
  struct archive* writer = archive_write_new();
  if (format == ArchiveFormat::zip || format == ArchiveFormat::zip64) {
    archive_write_set_format_zip(writer);
    if (format == ArchiveFormat::zip64) archive_write_set_format_option(writer, "zip", "zip64", "1");
  } else {
    archive_write_set_format_pax_restricted(writer);
    archive_write_add_filter_gzip(writer);
  }
  // The finished archive must fit in these 16 MiB. A test can still pack 65 MiB of zeros, because
  // gzip shrinks them to a small fraction of that.
  std::vector<char> buffer(16 << 20);
  size_t used = 0;
  archive_write_open_memory(writer, buffer.data(), buffer.size(), &used);
  for (const auto& item : entries) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, item.path.c_str());
    archive_entry_set_perm(entry, static_cast<mode_t>(item.mode));
    switch (item.kind) {
      case ArchiveEntry::Kind::file:
        archive_entry_set_filetype(entry, AE_IFREG);
        // The size has to be known before the header is written, since a tar header precedes its
        // data and states the length.
        archive_entry_set_size(entry, static_cast<la_int64_t>(item.data.size()));
        break;
      case ArchiveEntry::Kind::folder:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case ArchiveEntry::Kind::link:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, item.target.c_str());
        break;
      case ArchiveEntry::Kind::hardLink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, item.target.c_str());
        break;
      case ArchiveEntry::Kind::characterDevice:
        archive_entry_set_filetype(entry, AE_IFCHR);
        archive_entry_set_rdev(entry, makedev(1, 3));
        break;
      case ArchiveEntry::Kind::fifo:
        archive_entry_set_filetype(entry, AE_IFIFO);
        break;
    }
    archive_write_header(writer, entry);
    if (item.kind == ArchiveEntry::Kind::file && !item.data.empty())
      archive_write_data(writer, item.data.data(), item.data.size());
    archive_entry_free(entry);
  }
  // Closing flushes the compressor and writes the archive's tail, for a zip its central directory,
  // so `used` has its final value only from here on.
  archive_write_close(writer);
  archive_write_free(writer);
  return std::string(buffer.data(), used);
}

// Answers GET requests from a table of addresses; anything else fails like a lost connection.
// A body saved to a file goes there as the real client would put it.
class FakeHttpClient : public platform::HttpClient {
 public:
  void serve(const std::string& url, std::string body, long status = 200) {
    std::lock_guard lock(mutex_);
    // Serving an address again replaces its earlier answer. A status such as 404 is still an
    // answer; only an address missing from the table gives a transport error.
    bodies_[url] = {status, std::move(body)};
  }
  std::variant<platform::HttpResponse, platform::HttpError> send(
      const platform::HttpRequest& request) override {
    std::lock_guard lock(mutex_);
    // Recorded before the lookup, so requests that then fail are counted too.
    requests_.push_back(request);
    auto it = bodies_.find(request.url);
    if (it == bodies_.end()) return platform::HttpError{"Could not connect to server",
                                                        platform::TransportError::cannotConnect};
    // A body of exactly maxResponseBytes still passes; one byte more is refused before anything is
    // written to saveTo.
    if (it->second.body.size() > request.maxResponseBytes)
      return platform::HttpError{"too large", platform::TransportError::tooLarge};
    if (request.saveTo.empty()) return it->second;
    std::ofstream(request.saveTo, std::ios::binary | std::ios::trunc) << it->second.body;
    // The body has gone to the file, so the response carries the status and an empty body. The
    // file is written whatever the status is.
    return platform::HttpResponse{it->second.status, ""};
  }
  std::vector<platform::HttpRequest> requests() const {
    // send runs on a pool thread while the test reads, so the list is copied under the lock.
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Forgets what it served and was asked.
  void reset() {
    std::lock_guard lock(mutex_);
    bodies_.clear();
    requests_.clear();
  }
  size_t requestCount(const std::string& url) const {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& r : requests_) n += r.url == url;
    return n;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, platform::HttpResponse> bodies_;
  std::vector<platform::HttpRequest> requests_;
};

// An https server on 127.0.0.1 with a freshly made key and self-signed certificate for that
// address. The certificate goes to caFile for the client to trust.
class HttpsServer {
 public:
  struct Request {
    std::string path;
    std::map<std::string, std::string> headers;  // names in lower case
  };

  // SIGPIPE is ignored for the whole process, because a client that hangs up during a reply would
  // otherwise end the test program.
  explicit HttpsServer(const fs::path& caFile) {
    ::signal(SIGPIPE, SIG_IGN);
    key_ = EVP_EC_gen("P-256");
    certificate_ = X509_new();
    // X.509 counts versions from zero, so 2 means version 3, the first that may carry extensions.
    X509_set_version(certificate_, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate_), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate_), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate_), 24 * 3600);
    X509_set_pubkey(certificate_, key_);
    // This points into the certificate, so adding an entry changes the subject in place, and the
    // name is not freed separately.
    X509_NAME* name = X509_get_subject_name(certificate_);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // Issuer and subject are equal, which together with signing by its own key makes the
    // certificate self-signed.
    X509_set_issuer_name(certificate_, name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate_, certificate_, nullptr, nullptr, 0);
    // A client that connects to an IP address looks for it among the alternative names; CA:TRUE
    // lets the same certificate serve as the trust anchor in caFile.
    for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                              std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
      X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
      // The certificate takes a copy, so the extension is freed here. Extensions must be in before
      // X509_sign, whose signature covers them.
      X509_add_ext(certificate_, extension, -1);
      X509_EXTENSION_free(extension);
    }
    X509_sign(certificate_, key_, EVP_sha256());
    if (FILE* out = std::fopen(caFile.c_str(), "w")) {
      PEM_write_X509(out, certificate_);
      std::fclose(out);
    }
    context_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(context_, certificate_);
    SSL_CTX_use_PrivateKey(context_, key_);

    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port is left at zero, so the system picks a free one; getsockname reads it back for
    // url().
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 16);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, because the loop uses context_ and listener_ at once.
    thread_ = std::thread([this] { acceptLoop(); });
  }

  // Shutting the listener down wakes the blocked accept, whose failure ends the loop; the TLS
  // objects are freed only after the join, when no connection can still use them.
  ~HttpsServer() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
    SSL_CTX_free(context_);
    X509_free(certificate_);
    EVP_PKEY_free(key_);
  }

  std::string url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
  }
  void serve(const std::string& path, std::string body) {
    std::lock_guard lock(mutex_);
    bodies_[path] = std::move(body);
  }
  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  // One connection at a time: the updater asks one thing after another.
  void acceptLoop() {
    for (;;) {
      const int client = ::accept(listener_, nullptr, nullptr);
      // A failing accept is the loop's one way out, and the destructor brings it about.
      if (client < 0) return;
      SSL* ssl = SSL_new(context_);
      SSL_set_fd(ssl, client);
      // A client that doesn't trust the certificate breaks off in the handshake, so its request is
      // never recorded.
      if (SSL_accept(ssl) == 1) answer(ssl);
      SSL_shutdown(ssl);
      SSL_free(ssl);
      ::close(client);
    }
  }

  void answer(SSL* ssl) {
    std::string data;
    char buffer[4096];
    while (data.find("\r\n\r\n") == std::string::npos) {
      const int n = SSL_read(ssl, buffer, sizeof buffer);
      // A connection closed before the blank line leaves no record and gets no reply.
      if (n <= 0) return;
      data.append(buffer, static_cast<size_t>(n));
    }
    Request request;
    const size_t lineEnd = data.find("\r\n");
    const std::string first = data.substr(0, lineEnd);
    const size_t space = first.find(' ');
    // In "GET /beta/manifest.json HTTP/1.1" the spaces are at 3 and 23, so 23 - 3 - 1 = 19
    // characters from position 4 are the path.
    request.path = first.substr(space + 1, first.find(' ', space + 1) - space - 1);
    // The last header's line end is also where the blank line's marker begins, so stepping past it
    // ends the loop.
    for (size_t start = lineEnd + 2; start < data.find("\r\n\r\n");) {
      const size_t end = data.find("\r\n", start);
      const std::string line = data.substr(start, end - start);
      if (const size_t colon = line.find(':'); colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const size_t value = line.find_first_not_of(' ', colon + 1);
        request.headers[name] = value == std::string::npos ? "" : line.substr(value);
      }
      start = end + 2;
    }
    std::string body;
    int status = 404;
    {
      // Recording and lookup share one lock; the reply is sent after it is released, so a slow
      // client doesn't hold up serve() or requests().
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
      if (auto it = bodies_.find(request.path); it != bodies_.end()) {
        body = it->second;
        status = 200;
      }
    }
    // Content-Length and the close tell the client where the body ends; each connection carries
    // one request.
    const std::string reply = "HTTP/1.1 " + std::to_string(status) +
                              " Status\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));
  }

  EVP_PKEY* key_ = nullptr;
  X509* certificate_ = nullptr;
  SSL_CTX* context_ = nullptr;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> bodies_;
  std::vector<Request> requests_;
};

}  // namespace sorim::testing
