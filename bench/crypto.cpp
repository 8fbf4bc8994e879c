// links: korvane_common_crypto korvane_testsupport korvane_testsupport_crypto
// Figures for the crypto layer. ML-KEM-768 is compared with OpenSSL's
// implementation inside python cryptography, timed in the same run.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "common/crypto/argon2id.h"
#include "common/crypto/hpke.h"
#include "common/crypto/mlkem768.h"
#include "testsupport/crypto/mlkem768_encaps.h"
#include "common/crypto/random.h"
#include "testsupport/testsupport.h"

namespace {
using namespace korvane::crypto;
using Clock = std::chrono::steady_clock;

// Bytes taken from results are stored here. A volatile write counts as a side effect, so the
// compiler cannot discard the store or the work that produces its value.
volatile std::uint8_t g_sink;

// Best of `rounds` timings of `iters` calls, in microseconds per call, minus
// the same loop around an empty call.
double per_op_us(int iters, int rounds, const std::function<void()>& fn) {
  // The empty body and the measured body both go through the same std::function call, so
  // subtracting one from the other cancels the cost of the indirect call and the loop.
  auto time_loop = [&](const std::function<void()>& f) {
    // Larger than a real timing, so the first round replaces it.
    double best = 1e300;
    for (int r = 0; r < rounds; ++r) {
      auto t0 = Clock::now();
      for (int i = 0; i < iters; ++i) f();
      // One round's total is spread over its calls: 50 ms for 2000 calls gives 50000 / 2000 = 25
      // us.
      double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / iters;
      best = std::min(best, us);
    }
    return best;
  };
  // This body still reads and writes the volatile, so the loop cannot be optimised away, and the
  // subtraction also covers roughly the store that measured bodies end with.
  double empty = time_loop([] { g_sink = g_sink + 1; });
  return time_loop(fn) - empty;
}

// Times are in microseconds per call. They mean something only when ok is true; a failed run hands
// back zeros, which must not be used as divisors.
struct PyTimes {
  double keygen = 0, encaps = 0, decaps = 0;
  bool ok = false;
};

// Same method on the python side: bound methods called many times per
// timing, best of several rounds, minus an empty call's time.
PyTimes python_times(int iters, int rounds) {
  // The script prints keygen, encaps and decaps in that order on one line, and the sscanf below
  // relies on it. timeit gives seconds for N calls, so 0.05 s at N = 2000 becomes 25 us.
  std::string script =
      "import timeit\n"
      "from cryptography.hazmat.primitives.asymmetric import mlkem\n"
      "seed = bytes(range(64))\n"
      "k = mlkem.MLKEM768PrivateKey.from_seed_bytes(seed)\n"
      "p = k.public_key()\n"
      "ss, ct = p.encapsulate()\n"
      "f = mlkem.MLKEM768PrivateKey.from_seed_bytes\n"
      "d = k.decapsulate\n"
      "e = p.encapsulate\n"
      "def empty(x=None): pass\n"
      "N, R = " + std::to_string(iters) + ", " + std::to_string(rounds) + "\n"
      "best = lambda fn: min(timeit.repeat(fn, number=N, repeat=R)) / N * 1e6\n"
      "b = best(lambda: empty(seed))\n"
      "print(best(lambda: f(seed)) - b, best(lambda: e()) - b, best(lambda: d(ct)) - b)\n";
  // Static, so the search runs on the first call only; later passes reuse its outcome, including a
  // failed one.
  static const auto py = korvane::testsupport::find_python("from cryptography.hazmat.primitives.asymmetric import mlkem");
  if (!py) return {};
  const auto r = korvane::testsupport::run_stdout({py->string(), "-c", script});
  PyTimes t;
  // A partial parse may already have filled some fields of t, so a fresh object is returned
  // instead.
  if (r.status != 0 || std::sscanf(r.output.c_str(), "%lf %lf %lf", &t.keygen, &t.encaps, &t.decaps) != 3) return {};
  t.ok = true;
  return t;
}

// True when `name` starts with `prefix`.
bool wanted(const std::string& name, const std::string& prefix) { return name.rfind(prefix, 0) == 0; }

}  // namespace

int main(int argc, char** argv) {
  // Without an argument the prefix is empty, which every name starts with, so all groups run.
  std::string prefix = argc > 1 ? argv[1] : "";
  const int iters = 2000, rounds = 7;

  // Checked in both directions: "crypto_" selects the group by being shorter than its name,
  // "crypto_mlkem768_encaps_ratio" by being longer.
  if (wanted(prefix, "crypto_mlkem768") || wanted("crypto_mlkem768", prefix)) {
    std::uint8_t seed[64], m[32], ek[mlkem768::public_key_size], dk[mlkem768::secret_key_size],
        ct[mlkem768::ciphertext_size], k[32];
    // Bytes 0 to 63, the same seed the python script builds with bytes(range(64)).
    for (int i = 0; i < 64; ++i) seed[i] = std::uint8_t(i);
    mlkem768::keygen_internal(seed, seed + 32, ek, dk);
    if (!random_bytes(m)) return 1;
    // Run once to get a ciphertext that belongs to dk; the decapsulation timings below reuse it.
    mlkem768::encaps_internal(ek, m, ct, k);
    // Like python's key objects, the keys are parsed once; each call draws
    // fresh randomness (encapsulation) and returns owned results.
    auto pek = mlkem768::EncapsulationKey::parse({ek, sizeof ek});
    auto pdk = mlkem768::DecapsulationKey::parse({dk, sizeof dk});
    double keygen = 1e300, encaps = 1e300, decaps = 1e300, encaps_raw = 1e300, decaps_raw = 1e300;
    PyTimes py;
    // The fields default to 0, which std::min would keep for good.
    py.keygen = py.encaps = py.decaps = 1e300;
    // The machine is shared: alternate the two sides and keep each side's best.
    for (int pass = 0; pass < 3; ++pass) {
      // The seed is fixed, so each call writes the same key pair again and ct still matches dk
      // afterwards.
      keygen = std::min(keygen, per_op_us(iters, rounds, [&] {
        mlkem768::keygen_internal(seed, seed + 32, ek, dk);
        g_sink = ek[0];
      }));
      encaps = std::min(encaps, per_op_us(iters, rounds, [&] {
        auto e = pek->encapsulate();
        g_sink = e->ciphertext[0];
      }));
      decaps = std::min(decaps, per_op_us(iters, rounds, [&] {
        auto s = pdk->decapsulate({ct, sizeof ct});
        g_sink = (*s)[0];
      }));
      encaps_raw = std::min(encaps_raw, per_op_us(iters, rounds, [&] {
        auto e = mlkem768::encapsulate({ek, sizeof ek});
        g_sink = e->ciphertext[0];
      }));
      decaps_raw = std::min(decaps_raw, per_op_us(iters, rounds, [&] {
        auto s = mlkem768::decapsulate({dk, sizeof dk}, {ct, sizeof ct});
        g_sink = (*s)[0];
      }));
      PyTimes t = python_times(iters, rounds);
      // The last pass decides: if python fails in a later pass, no ratios are printed, even though
      // earlier passes succeeded.
      py.ok = t.ok;
      if (!t.ok) break;
      py.keygen = std::min(py.keygen, t.keygen);
      py.encaps = std::min(py.encaps, t.encaps);
      py.decaps = std::min(py.decaps, t.decaps);
    }
    std::fprintf(stderr, "mlkem768 us/op from key bytes each time: encaps %.2f decaps %.2f\n", encaps_raw, decaps_raw);
    std::fprintf(stderr, "mlkem768 us/op ours: keygen %.2f encaps %.2f decaps %.2f\n", keygen, encaps, decaps);
    if (py.ok) {
      std::fprintf(stderr, "mlkem768 us/op openssl (python cryptography): keygen %.2f encaps %.2f decaps %.2f\n",
                   py.keygen, py.encaps, py.decaps);
      // Below 1 means ours is faster: 20 us against 25 us prints 0.800.
      if (wanted("crypto_mlkem768_keygen_ratio", prefix))
        std::printf("crypto_mlkem768_keygen_ratio: %.3f\n", keygen / py.keygen);
      if (wanted("crypto_mlkem768_encaps_ratio", prefix))
        std::printf("crypto_mlkem768_encaps_ratio: %.3f\n", encaps / py.encaps);
      if (wanted("crypto_mlkem768_decaps_ratio", prefix))
        std::printf("crypto_mlkem768_decaps_ratio: %.3f\n", decaps / py.decaps);
    } else {
      std::fprintf(stderr, "python3 with cryptography 48 not found: no ML-KEM ratios\n");
    }
  }

  if (wanted("crypto_hpke_seal_open_us", prefix)) {
    // The key wrap's shape: mode_psk, 53-byte info, a 32-byte key, no aad.
    auto r = hpke::generate_key_pair();
    std::uint8_t psk[32] = {7}, info[53] = {1}, key[32] = {2};
    const char* id = "korvane/v1/psk/recovery";
    hpke::Setup setup{hpke::Mode::psk, {info, sizeof info}, {psk, sizeof psk},
                      {reinterpret_cast<const std::uint8_t*>(id), std::strlen(id)}, {}, {}};
    // One operation is a seal plus the matching open. Both use the same setup, since HPKE opens
    // only with the info and PSK used to seal.
    double us = per_op_us(500, 5, [&] {
      auto sealed = hpke::seal(r->public_key, setup, {}, {key, sizeof key});
      auto opened = hpke::open(sealed->enc, r->private_key, setup, {}, sealed->ciphertext);
      g_sink = (*opened)[0];
    });
    std::printf("crypto_hpke_seal_open_us: %.2f\n", us);
  }

  if (wanted("crypto_argon2id_default_ms", prefix)) {
    Argon2Params defaults;  // 64 MiB, 3 passes, 4 lanes
    std::uint8_t salt[16] = {1, 2, 3};
    const char* pw = "correct horse battery staple";
    double best = 1e300;
    // Single calls are timed without subtracting an empty loop, whose cost is negligible beside a
    // memory-hard hash reported in milliseconds.
    for (int i = 0; i < 5; ++i) {
      auto t0 = Clock::now();
      auto k = argon2id({reinterpret_cast<const std::uint8_t*>(pw), std::strlen(pw)}, {salt, sizeof salt}, defaults);
      best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      g_sink = (*k)[0];
    }
    std::printf("crypto_argon2id_default_ms: %.1f\n", best);
  }
  // Missing python figures do not count as a failure; only the random_bytes check above returns 1.
  return 0;
}
