#include "util.h"

#include <fcntl.h>
#include <sys/stat.h>
#if defined(_WIN32)
#include <io.h>
#include <share.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <openssl/crypto.h>

#include <cerrno>
#include <cstring>

namespace cli {

namespace {

#if defined(_WIN32)
// Binary data passes through stdin and stdout unchanged.
const bool kBinaryStdio = [] {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    return true;
}();

int make_temp(std::vector<char> &name, bool) {
    // _mktemp_s picks a free name; O_EXCL makes the creation safe anyway.
    std::vector<char> pattern = name;
    for (int attempt = 0; attempt < 100; attempt++) {
        name = pattern;
        if (_mktemp_s(name.data(), name.size()) != 0) return -1;
        int fd = -1;
        if (_sopen_s(&fd, name.data(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _SH_DENYNO, _S_IREAD | _S_IWRITE) == 0)
            return fd;
        if (errno != EEXIST) return -1;
    }
    return -1;
}
int sync_file(int fd) { return _commit(fd); }
int replace_file(const char *from, const char *to) {
    if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
    errno = EACCES;
    return -1;
}
int remove_file(const char *path) { return _unlink(path); }
int close_fd(int fd) { return _close(fd); }
const char kSeparators[] = "/\\";
#else
int make_temp(std::vector<char> &name, bool private_mode) {
    int fd = mkstemp(name.data());  // created readable by the owner only
    if (fd < 0 || private_mode) return fd;
    mode_t mask = umask(0);
    umask(mask);
    if (fchmod(fd, 0666 & ~mask) != 0) {
        int err = errno;
        close(fd);
        unlink(name.data());
        errno = err;
        return -1;
    }
    return fd;
}
int sync_file(int fd) { return fsync(fd); }
int replace_file(const char *from, const char *to) { return rename(from, to); }
int remove_file(const char *path) { return unlink(path); }
int close_fd(int fd) { return close(fd); }
const char kSeparators[] = "/";
#endif

}  // namespace

void fail(const std::string &message) { throw Failure(message, kExitFailure); }
void usage_error(const std::string &message) { throw Failure(message, kExitUsage); }

void wipe(void *p, size_t n) {
    if (p != nullptr && n != 0) OPENSSL_cleanse(p, n);
}

std::string to_hex(const unsigned char *p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s(2 * n, '0');
    for (size_t i = 0; i < n; i++) {
        s[2 * i] = digits[p[i] >> 4];
        s[2 * i + 1] = digits[p[i] & 15];
    }
    return s;
}

namespace {

int nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

bool from_hex(std::string_view text, SecretBytes &out, bool allow_space) {
    out.clear();
    out.reserve(text.size() / 2);
    int high = -1;
    for (char c : text) {
        if (allow_space && is_space(c)) continue;
        int v = nibble(c);
        if (v < 0) return false;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<unsigned char>(high << 4 | v));
            high = -1;
        }
    }
    return high < 0;
}

bool looks_like_hex(std::string_view text) {
    bool digit = false;
    for (char c : text) {
        if (is_space(c)) continue;
        if (nibble(c) < 0) return false;
        digit = true;
    }
    return digit;
}

Parsed parse_options(const Args &args, const std::vector<std::string> &spec) {
    struct Known {
        std::string key;
        bool takes_value;
    };
    std::map<std::string, Known> names;
    auto add = [&](const std::string &entry) {
        bool takes_value = !entry.empty() && entry.back() == '=';
        std::string list = takes_value ? entry.substr(0, entry.size() - 1) : entry;
        std::string key;
        size_t start = 0;
        while (start <= list.size()) {
            size_t bar = list.find('|', start);
            std::string name = list.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
            if (key.empty()) key = name;
            names[name] = {key, takes_value};
            if (bar == std::string::npos) break;
            start = bar + 1;
        }
    };
    add("help|h");
    for (const auto &entry : spec) add(entry);

    Parsed parsed;
    bool options_done = false;
    for (size_t i = 0; i < args.size(); i++) {
        const std::string &arg = args[i];
        if (options_done || arg.size() < 2 || arg[0] != '-') {
            parsed.positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_done = true;
            continue;
        }
        std::string body = arg.substr(arg[1] == '-' ? 2 : 1);
        std::string value;
        bool inline_value = false;
        if (size_t eq = body.find('='); eq != std::string::npos) {
            value = body.substr(eq + 1);
            body = body.substr(0, eq);
            inline_value = true;
        }
        auto it = names.find(body);
        if (it == names.end()) usage_error("unknown option '" + arg + "'");
        const Known &known = it->second;
        if (known.takes_value) {
            if (!inline_value) {
                if (i + 1 >= args.size()) usage_error("option '" + arg + "' needs a value");
                value = args[++i];
            }
            parsed.values[known.key] = value;
        } else {
            if (inline_value) usage_error("option '-" + body + "' takes no value");
            parsed.values[known.key] = "";
        }
    }
    return parsed;
}

bool wants_help(const Parsed &parsed, const char *help) {
    if (!parsed.has("help")) return false;
    std::fputs(help, stdout);
    return true;
}

Input::Input(const std::string &path) {
    if (path.empty() || path == "-") {
        file_ = stdin;
        name_ = "-";
        owned_ = false;
        return;
    }
    name_ = path;
    owned_ = true;
    file_ = std::fopen(path.c_str(), "rb");
    if (file_ == nullptr) fail("cannot open '" + path + "': " + std::strerror(errno));
    struct stat st;
    if (fstat(fileno(file_), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fclose(file_);
        file_ = nullptr;
        fail("cannot read '" + path + "': Is a directory");
    }
}

Input::~Input() {
    if (owned_ && file_ != nullptr) std::fclose(file_);
}

size_t Input::read(unsigned char *buf, size_t n) {
    size_t got = std::fread(buf, 1, n, file_);
    if (got < n && std::ferror(file_)) fail("cannot read '" + name_ + "': " + std::strerror(errno));
    return got;
}

SecretBytes read_all(const std::string &path, size_t limit) {
    Input in(path);
    SecretBytes data;
    SecretBytes chunk(65536);
    for (;;) {
        size_t got = in.read(chunk.data(), chunk.size());
        if (got == 0) break;
        if (data.size() + got > limit)
            fail("'" + in.name() + "' is too large (at most " + std::to_string(limit) + " bytes)");
        data.insert(data.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got));
    }
    return data;
}

Output::Output(const std::string &path, bool private_mode) : path_(path) {
    if (path.empty() || path == "-") {
        file_ = stdout;
        return;
    }
    // The temporary file sits next to the target so that rename() stays
    // within one file system and replaces the target in one step.
    size_t slash = path.find_last_of(kSeparators);
    std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.empty()) fail("'" + path + "' names a folder, not a file");
    std::string pattern = dir + "." + base + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = make_temp(name, private_mode);
    if (fd < 0) fail("cannot write '" + path + "': " + std::strerror(errno));
    temp_ = name.data();
    file_ = fdopen(fd, "wb");
    if (file_ == nullptr) {
        int err = errno;
        close_fd(fd);
        remove_file(temp_.c_str());
        fail("cannot write '" + path + "': " + std::strerror(err));
    }
}

Output::~Output() {
    if (is_stdout()) return;
    if (!committed_) {
        if (file_ != nullptr) std::fclose(file_);
        remove_file(temp_.c_str());
    }
}

void Output::write(const void *p, size_t n) {
    if (n == 0) return;
    if (std::fwrite(p, 1, n, file_) != n)
        fail("cannot write '" + (is_stdout() ? std::string("-") : path_) + "': " + std::strerror(errno));
}

void Output::commit() {
    if (is_stdout()) {
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) fail(std::string("cannot write to stdout: ") + std::strerror(errno));
        committed_ = true;
        return;
    }
    bool ok = std::fflush(file_) == 0 && sync_file(fileno(file_)) == 0;
    int err = errno;
    if (std::fclose(file_) != 0 && ok) {
        err = errno;
        ok = false;
    }
    file_ = nullptr;
    if (ok && replace_file(temp_.c_str(), path_.c_str()) != 0) {
        err = errno;
        ok = false;
    }
    if (!ok) {
        remove_file(temp_.c_str());
        committed_ = true;  // nothing left to remove
        fail("cannot write '" + path_ + "': " + std::strerror(err));
    }
    committed_ = true;
}

}  // namespace cli
