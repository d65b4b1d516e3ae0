// Stands in for the window process in child_windows_test. It hands the socket it was
// started with, and the arguments it was started with, to the test over the Unix socket
// named by VM_FAKE_WINDOWS_SOCKET, and ends: from then on the test speaks for the window
// process, and decides when its end of the socket closes.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    int fd = -1;
    std::string arguments;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--fd") == 0 && i + 1 < argc)
            fd = std::atoi(argv[i + 1]);
        arguments += argv[i];
        arguments += '\n';
    }
    const char* path = std::getenv("VM_FAKE_WINDOWS_SOCKET");
    if (fd < 0 || !path || std::strlen(path) >= sizeof(sockaddr_un::sun_path)) {
        std::fprintf(stderr, "fake window process: no --fd or no VM_FAKE_WINDOWS_SOCKET\n");
        return 2;
    }
    int test = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path);
    if (connect(test, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::perror("fake window process: cannot reach the test");
        return 1;
    }
    iovec data{arguments.data(), arguments.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* passed = CMSG_FIRSTHDR(&message);
    passed->cmsg_level = SOL_SOCKET;
    passed->cmsg_type = SCM_RIGHTS;
    passed->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(passed), &fd, sizeof fd);
    if (sendmsg(test, &message, 0) != ssize_t(arguments.size())) {
        std::perror("fake window process: cannot hand the socket over");
        return 1;
    }
    return 0;
}
