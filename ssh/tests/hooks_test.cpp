/*
 * Checks that KnownHostEntry equality takes in the marker: a copy equals its source until its
 * marker alone becomes revoked.
 */
#include <string>

#include <gtest/gtest.h>

#include "ssh/hooks.h"

namespace korvane::ssh {
namespace {

TEST(KnownHostEntry, ComparesByPatternsMarkerAndKey) {
  KnownHostEntry a{.patterns = {"a.example"}, .marker = keys::KnownHostMarker::none, .key = {}};
  KnownHostEntry b = a;
  EXPECT_EQ(a, b);
  b.marker = keys::KnownHostMarker::revoked;
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace korvane::ssh
