// Helpers of the log and semaphore suites: standard error captured into a
// file, a private scratch directory, small file utilities.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace vtfctest {

inline std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline bool file_exists(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// A scratch directory removed (with its files) at the end.
class ScratchDir {
public:
    ScratchDir()
    {
        char tmpl[] = "/tmp/vtfc-fnd-XXXXXX";
        const char *d = ::mkdtemp(tmpl);
        if (d == nullptr) {
            ADD_FAILURE() << "mkdtemp failed";
            return;
        }
        path_ = d;
    }
    ~ScratchDir()
    {
        if (!path_.empty())
            std::system(("rm -rf '" + path_ + "'").c_str());
    }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Redirects file descriptor 2 into a file for the lifetime of the object.
class StderrCapture {
public:
    explicit StderrCapture(const std::string &path) : path_(path)
    {
        std::fflush(stderr);
        saved_ = ::dup(2);
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
        if (saved_ < 0 || fd < 0) {
            ADD_FAILURE() << "cannot capture standard error";
            return;
        }
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StderrCapture() { restore(); }
    void restore()
    {
        if (saved_ >= 0) {
            std::fflush(stderr);
            ::dup2(saved_, 2);
            ::close(saved_);
            saved_ = -1;
        }
    }
    std::string text() const
    {
        std::fflush(stderr);
        return read_file(path_);
    }
    // Empties the capture file.
    void clear() const
    {
        std::fflush(stderr);
        if (::ftruncate(2, 0) != 0)
            ADD_FAILURE() << "cannot truncate captured standard error";
    }

private:
    std::string path_;
    int saved_ = -1;
};

} // namespace vtfctest
