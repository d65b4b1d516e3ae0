// The pages load nothing from outside the executable: a picture, a fetch, a style sheet or
// a script from elsewhere is refused before the engine connects anywhere, while the
// pages' own inline style and script and their data pictures work as before.

#include "page_test.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace vm;
using namespace vm::test;

namespace {

// A local web server that never answers: the test looks only at whether anyone came.
class Listener {
  public:
    Listener()
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            listen(m_fd, 8) != 0 || getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            ADD_FAILURE() << "cannot listen on the loopback interface";
        m_port = ntohs(address.sin_port);
    }
    ~Listener() { close(m_fd); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    std::string address() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/"; }
    // Whether a connection is waiting to be taken.
    bool visited() const
    {
        int client = accept(m_fd, nullptr, nullptr);
        if (client < 0)
            return false;
        close(client);
        return true;
    }

  private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

// Asks for one of each kind of sub-resource from `address` and reports, per kind,
// whether it was "refused" or "loaded", with the directives the policy reported.
std::string load_from_elsewhere(const std::string& address)
{
    return "const base = " + js_string(address) + R"JS(;
const violations = [];
addEventListener('securitypolicyviolation', e => violations.push(e.effectiveDirective));
const element = (tag, attributes) => new Promise(resolve => {
  const node = document.createElement(tag);
  node.onload = () => resolve('loaded');
  node.onerror = () => resolve('refused');
  Object.assign(node, attributes);
  document.head.append(node);
});
const outcomes = [
  await element('img', { src: base + 'picture.png' }),
  await fetch(base + 'data').then(() => 'loaded', () => 'refused'),
  await element('link', { rel: 'stylesheet', href: base + 'style.css' }),
  await element('script', { src: base + 'script.js' }),
];
while (violations.length < 4) await new Promise(resolve => setTimeout(resolve, 10));
return outcomes.concat(violations.sort()).join(' ');
)JS";
}

class PolicyTest : public PageTest {};

TEST_F(PolicyTest, BothPagesRefuseSubResourcesFromElsewhereAndStillWork)
{
    Listener server;
    const auto picture =
        make_picture(40, 30, [](uint32_t x, uint32_t) { return x < 20 ? 0xff0000ffu : 0x0000ffffu; });
    struct Case {
        const char* page;
        const char* working; // true once the page's own script has shown its data picture
    } cases[] = {
        {"select.html", "shot.complete && shot.naturalWidth === 40"},
        {"card.html", "c.width === 40 && document.querySelector('[aria-pressed=true]') !== null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        shot = picture;
        open(c.page, 400, 300);
        wait_for(c.working);
        EXPECT_EQ(js(load_from_elsewhere(server.address())),
                  "\"refused refused refused refused connect-src img-src script-src-elem style-src-elem\"");
        EXPECT_FALSE(server.visited()) << "the engine connected to the test's server";
        // The style sheet and the script are the page's own still.
        EXPECT_EQ(js("return getComputedStyle(document.body).overflow;"), "\"hidden\"");
    }
}

} // namespace
