// A fast stand-in for the interpreter that sends the registration request, for tests
// that send a thousand of them (python3 takes about half a second just to start on a
// small machine). Same contract as the real script: reads the URL from standard input,
// sends an HTTP/1.0 GET to a numeric IPv4 address and exits 0 on a 2xx answer, 1 on
// anything else. It prints nothing: nobody reads the body or the reason, and a thousand
// of them would bury the test's own output. Its arguments are ignored.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

const int kFailure = 1;

bool read_all(int fd, std::string& out) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        out.append(buffer, static_cast<size_t>(n));
    }
}

bool write_all(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

int main() {
    std::string url;
    if (!read_all(0, url)) return kFailure;  // cannot read the URL
    const std::string scheme = "http://";
    if (url.compare(0, scheme.size(), scheme) != 0) return kFailure;  // not an http URL
    const size_t host_start = scheme.size();
    const size_t slash = url.find('/', host_start);
    const std::string authority = url.substr(host_start, slash - host_start);
    const std::string path = slash == std::string::npos ? "/" : url.substr(slash);
    const size_t colon = authority.find(':');
    const std::string host = authority.substr(0, colon);
    const int port = colon == std::string::npos ? 80 : std::atoi(authority.c_str() + colon + 1);

    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
        return kFailure;  // not a numeric address
    }
    const int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return kFailure;  // socket failed
    if (connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return kFailure;  // connection refused
    }
    if (!write_all(sock, "GET " + path + " HTTP/1.0\r\nHost: " + authority + "\r\n\r\n")) {
        return kFailure;  // cannot send the request
    }
    std::string answer;
    if (!read_all(sock, answer)) return kFailure;  // cannot read the answer
    close(sock);

    // "HTTP/1.x NNN reason"
    if (answer.compare(0, 5, "HTTP/") != 0 || answer.size() < 12) {
        return kFailure;  // no HTTP answer
    }
    const int code = std::atoi(answer.c_str() + answer.find(' ') + 1);
    if (code < 200 || code > 299) return kFailure;  // an HTTP error
    return 0;
}
