// quillmere-cli --source mastodon --instance HOST against the double: the
// authorize code flow over standard input and output, stream and post.
#ifndef _WIN32
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "service/deployment.h"
#include "service/http_exchange.h"
#include "support/mastodon_double.h"

namespace {

using mastodon_double::Step;

const char kCli[] = QM_BINARY_DIR "/tools/quillmere-cli/quillmere-cli";

// The running command and the test's ends of its three pipes. pid stays -1 when a pipe cannot be
// made. The streams stay open until finish closes them.
struct Child {
  pid_t pid = -1;
  FILE* in = nullptr;   // its standard input
  FILE* out = nullptr;  // its standard output
  int err = -1;         // its standard error
};

Child spawn(const std::vector<std::string>& args) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  Child c;
  if (pipe(in_pipe) || pipe(out_pipe) || pipe(err_pipe)) return c;
  c.pid = fork();
  if (c.pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // The copies on 0, 1 and 2 are all the command needs. If it kept its own write end of the
    // input pipe, it would never see the end of its input.
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(kCli));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(kCli, argv.data());
    // Reached only when execv fails. _exit leaves without running the exit handlers or flushing
    // the buffers that fork copied from the test process.
    _exit(127);
  }
  // The parent drops the child's ends. With out_pipe[1] still open here, the reads in finish would
  // never come to an end.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  c.in = fdopen(in_pipe[1], "w");
  c.out = fdopen(out_pipe[0], "r");
  c.err = err_pipe[0];
  return c;
}

// Closes its input, reads the rest, waits: the exit status.
int finish(Child& c, std::string* out, std::string* err) {
  // Closed first, so that a command still waiting for input sees its end and can finish before its
  // output is read to the end.
  if (c.in) fclose(c.in);
  char b[4096];
  size_t n;
  while ((n = fread(b, 1, sizeof b, c.out)) > 0) out->append(b, n);
  fclose(c.out);
  ssize_t m;
  while ((m = read(c.err, b, sizeof b)) > 0) err->append(b, static_cast<size_t>(m));
  close(c.err);
  int status = 0;
  waitpid(c.pid, &status, 0);
  // A command killed by a signal gives 128, which matches neither the 0 nor the 1 the tests
  // expect.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

class MastodonCli : public ::testing::Test {
 protected:
  mastodon_double::Instance instance;
  std::string dir, settings;
  void SetUp() override {
    ASSERT_TRUE(instance.ok());
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/qm-mastodon-cli-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    settings = dir + "/quillmere.ini";
    // The certificate file is made known twice: here for the command, which is another process,
    // and below in deployment for the page that authorize fetches in this one.
    std::ofstream(dir + "/deployment.ini") << "[deployment]\nca_file=" << instance.ca_file() << "\n";
    reset_deployment();
    snprintf(deployment.ca_file, sizeof deployment.ca_file, "%s", instance.ca_file().c_str());
  }
  void TearDown() override {
    instance.release_stall();
    std::system(("rm -rf '" + dir + "'").c_str());
  }
  // The command name comes last, so a test can append the command's own options and arguments.
  std::vector<std::string> base(const char* command) {
    return {"--config", settings, "--source", "mastodon", "--instance", instance.host(), command};
  }
  // The code flow through the command; answers its exit status.
  int authorize(std::string* err) {
    Child c = spawn(base("authorize"));
    char line[4096] = "";
    // The first line of output is the address to open. Without it the answer is -1, which no exit
    // status can be.
    if (!fgets(line, sizeof line, c.out)) return -1;
    std::string url = line;
    while (!url.empty() && (url.back() == '\n')) url.pop_back();
    char page[8192];
    std::string code;
    if (http_exchange(url.c_str(), page, sizeof page, nullptr, nullptr) == 200) {
      // The key ends at the opening quote of the value, so the code runs from there to the next
      // quote.
      const char* key = "class=\"oauth-code\" readonly type=\"text\" value=\"";
      const char* v = strstr(page, key);
      if (v) {
        v += strlen(key);
        code.assign(v, strchr(v, '"') - v);
      }
    }
    // Sent even when no code was found, so the command gets an answer and does not wait for one.
    fprintf(c.in, "%s\n", code.c_str());
    fflush(c.in);
    std::string out;
    return finish(c, &out, err);
  }
};

}  // namespace

TEST_F(MastodonCli, AuthorizeStreamAndPost) {
  std::string err;
  ASSERT_EQ(authorize(&err), 0) << err;
  EXPECT_NE(err.find("type the code it shows"), std::string::npos) << err;
  std::ifstream f(settings);
  std::stringstream text;
  text << f.rdbuf();
  EXPECT_NE(text.str().find("[mastodon:" + instance.host() + "]"), std::string::npos) << text.str();

  // The stall keeps the stream open after the one event, so it is --seconds 2 that ends the
  // command and not a closed connection.
  instance.set_stream_script({{Step::Send,
                               ":thump\nevent: update\ndata: {\"id\":\"1\",\"content\":\"<p>over the wire</p>\","
                               "\"spoiler_text\":\"\",\"reblog\":null}\n\n",
                               0},
                              {Step::Stall, "", 0}});
  std::vector<std::string> args = base("stream");
  args.push_back("--seconds");
  args.push_back("2");
  args.push_back("#test");
  Child s = spawn(args);
  std::string out;
  err.clear();
  EXPECT_EQ(finish(s, &out, &err), 0) << err;
  EXPECT_EQ(out, "\"over the wire\"\n");
  EXPECT_NE(err.find("quillmere-cli stream: connected"), std::string::npos) << err;

  // "hello #test" is 5 + 1 + 5 = 11 characters and fits in 12; "hello there #test" further down
  // has 17.
  instance.set_max_characters(12);
  args = base("post");
  args.push_back("--hashtag");
  args.push_back("test");
  args.push_back("hello");
  Child p = spawn(args);
  out.clear();
  err.clear();
  EXPECT_EQ(finish(p, &out, &err), 0) << err;
  ASSERT_EQ(instance.posts().size(), 1u);
  EXPECT_EQ(instance.posts()[0].form["status"], "hello #test");
  // Over the instance's limit: refused before sending.
  args.back() = "hello there";
  Child q = spawn(args);
  err.clear();
  EXPECT_EQ(finish(q, &out, &err), 1);
  EXPECT_NE(err.find("文字数が多すぎます"), std::string::npos) << err;
  // Still the one post from before, so the long text never reached the instance.
  EXPECT_EQ(instance.posts().size(), 1u);
}

TEST_F(MastodonCli, RefusedTokenEndsTheStreamWithTheReason) {
  std::string err;
  ASSERT_EQ(authorize(&err), 0) << err;
  // Set only after authorising, so the command has a stored token that the instance now turns
  // down.
  instance.refuse_tokens(true);
  std::vector<std::string> args = base("stream");
  args.push_back("test");
  Child s = spawn(args);
  std::string out;
  err.clear();
  EXPECT_EQ(finish(s, &out, &err), 1);
  EXPECT_NE(err.find("connect failed : Unauthorized 認証をしてください"), std::string::npos) << err;
}

// No authorize here, so the settings file does not exist yet. The command must end with 1 and name
// the instance.
TEST_F(MastodonCli, NotAuthorisedYetSaysSo) {
  std::vector<std::string> args = base("post");
  args.push_back("x");
  Child p = spawn(args);
  std::string out, err;
  EXPECT_EQ(finish(p, &out, &err), 1);
  EXPECT_NE(err.find("not authorised on " + instance.host()), std::string::npos) << err;
}
#endif
