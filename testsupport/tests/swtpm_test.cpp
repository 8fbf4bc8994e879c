/*
 * Asks a software TPM for random bytes through the tpm2 tools, then checks that stop ends the
 * process and closes its control port.
 */
#include "testsupport/swtpm.h"

#include <signal.h>

using namespace korvane::testsupport;

TEST(Swtpm, GetRandomThroughTheTcti) {
  KORVANE_REQUIRE_PEER(Swtpm::available() && find_program("tpm2_getrandom"), "swtpm, swtpm_ioctl, tpm2_getrandom");
  Swtpm tpm;
  RecordProperty("startup_ms", static_cast<int>(tpm.startup_time().count()));
  EXPECT_EQ(tpm.tcti(), "swtpm:host=127.0.0.1,port=" + std::to_string(tpm.port()));
  auto a = run({"tpm2_getrandom", "--hex", "16"}, std::nullopt, tpm.env());
  ASSERT_EQ(a.status, 0) << a.output << read_file(tpm.log_path());
  // Two hex digits for each of the 16 bytes, and no newline after them.
  EXPECT_EQ(a.output.size(), 32u) << a.output;
  auto b = run({"tpm2_getrandom", "--hex", "16"}, std::nullopt, tpm.env());
  EXPECT_NE(a.output, b.output);

  int pid = tpm.pid();
  tpm.stop();
  EXPECT_NE(kill(pid, 0), 0);
  EXPECT_FALSE(port_accepts(tpm.ctrl_port()));
}
