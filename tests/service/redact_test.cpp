// What redaction takes out of the log before it is sent.
#include "service/logship/redact.h"

#include <gtest/gtest.h>

namespace tessaril::logship {
namespace {

struct Row {
  const char* before;
  const char* after;
};

void expect_rows(const std::vector<Row>& rows, std::string_view home = "") {
  for (const auto& row : rows) EXPECT_EQ(redact(row.before, home), row.after) << row.before;
}

TEST(Redact, EmailAddresses) {
  expect_rows({
      {"mail first.last+tag@mail.example.co.uk now", "mail [email] now"},
      {"to a@b.cc, c@d.ee.", "to [email], [email]."},
      {"at x@localhost now", "at x@localhost now"},
      {"at x@example.c now", "at x@example.c now"},
      {"sent to a@example.com.", "sent to [email]."},
      {"host a@b.cc2-x", "host [email]2-x"},
      {"a @example.com", "a @example.com"},
      {"@example.com", "@example.com"},
      {"x@y.zz@w.vv", "[email]@w.vv"},
      {"(sam_o%1@ex-ample.org)", "([email])"},
  });
}

TEST(Redact, QueriesAndFragmentsOfWebAddresses) {
  expect_rows({
      {"open https://a.example/p?q=1#frag next", "open https://a.example/p?\xE2\x80\xA6 next"},
      {"open https://a.example/p#top", "open https://a.example/p#\xE2\x80\xA6"},
      {"open HTTPS://A.EXAMPLE/p?x=1", "open HTTPS://A.EXAMPLE/p?x=1"},
      {"ws wss://h/ws?t=abc", "ws wss://h/ws?\xE2\x80\xA6"},
      {"plain http://h/a/b stays", "plain http://h/a/b stays"},
      {"ws://h/x?y\tz", "ws://h/x?\xE2\x80\xA6\tz"},
      {"a http://h/?k=v\nb http://h/#f", "a http://h/?\xE2\x80\xA6\nb http://h/#\xE2\x80\xA6"},
  });
}

TEST(Redact, UsersFolders) {
  expect_rows({
      {"C:\\Users\\Jane Doe\\AppData\\Local", "C:\\Users\\[user]\\AppData\\Local"},
      {"file C:\\USERS\\sam\\x", "file C:\\USERS\\[user]\\x"},
      {"at /Users/alice/Library/Logs", "at /Users/[user]/Library/Logs"},
      {"abc/Users/alice/x", "abc/Users/alice/x"},
      {"C:\\Users\\\nnext", "C:\\Users\\\nnext"},
      {"\\users\\bob", "\\users\\[user]"},
      {"dir=\"C:\\Users\\Ann Lee\"", "dir=\"C:\\Users\\[user]\""},
  });
}

TEST(Redact, LinuxHomeFolders) {
  expect_rows({
      {"/home/alice/.config/tessaril", "[user]/.config/tessaril"},
      {"opened '/home/alice/a b'", "opened '[user]/a b'"},
      {"path=/home/bob", "path=[user]"},
      {"at /home/ then", "at /home/ then"},
      {"mail bob@home.example in /home/bob", "mail [email] in [user]"},
      // Whatever stands before it, and the name ends where a name cannot go on.
      {"x/home/bob/y", "x[user]/y"},
      {"opened file:///home/alice/notes.txt", "opened file://[user]/notes.txt"},
      {"[/home/alice/x]", "[[user]/x]"},
      {"[/home/alice]", "[[user]]"},
      {"a,/home/alice,b", "a,[user],b"},
      {"'/home/alice'", "'[user]'"},
      {"{\"p\":\"/home/alice\"}", "{\"p\":\"[user]\"}"},
      {"<path>/home/alice</path>", "<path>[user]</path>"},
      {"/home/alice;/home/bob", "[user];[user]"},
      {"/home/alice.smith_2-x/y", "[user]/y"},
      {"/home/alice\tnext", "[user]\tnext"},
  });
  expect_rows({
      {"cache /var/lib/sam/.cache/x", "cache [user]/.cache/x"},
      {"other /var/lib/samuel/x", "other /var/lib/samuel/x"},
      {"(/var/lib/sam)", "([user])"},
      {"file:///var/lib/sam/x", "file://[user]/x"},
      {"[/var/lib/sam]", "[[user]]"},
      {",/var/lib/sam'", ",[user]'"},
      {"/var/lib/sam.old", "/var/lib/sam.old"},
  },
              "/var/lib/sam/");
  expect_rows({{"at /root/x and /rooted", "at [user]/x and /rooted"}}, "/root");
  expect_rows({{"at /x/y", "at /x/y"}}, "/");
}

}  // namespace
}  // namespace tessaril::logship
