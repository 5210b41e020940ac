// Completing a large resumable push that was cut at 90 % (docs/resumable-uploads.md): the host
// asks the offset (HEAD) and sends the last 10 % (PATCH), the terminal checks the whole file
// against the creation's Repr-Digest and commits it. The baseline, in the same run, is a plain
// push of the whole file with its Repr-Digest. Both carry a sha-256 Repr-Digest, as
// parceldock-push sends. resume_to_full is the time of the completion over the time of the
// whole push (goal <= 0.15).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include "bench_support.h"
#include "transfer/resumable_hash.h"

namespace pd::bench {
namespace {

std::size_t ResumeMiB() {
  const char* v = std::getenv("PD_BENCH_LARGE_MIB");
  return v && std::atoi(v) > 0 ? static_cast<std::size_t>(std::atoi(v)) : 256;
}

// Sends `head` and `sent` body bytes; reads the answer unless `cut` (then only closes).
std::string Exchange(int fd, const std::string& head, std::size_t sent, bool cut) {
  static const std::vector<char> block(kMiB, 'r');
  bool ok = ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size());
  for (std::size_t done = 0; ok && done < sent;) {
    const std::size_t n = std::min(block.size(), sent - done);
    const ssize_t w = ::send(fd, block.data(), n, MSG_NOSIGNAL);
    ok = w > 0;
    done += ok ? static_cast<std::size_t>(w) : 0;
  }
  std::string answer;
  if (!cut) {
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, n);
  }
  ::close(fd);
  return answer;
}

std::string FieldOf(const std::string& answer, const std::string& name) {
  const std::size_t at = answer.find("\r\n" + name + ": ");
  if (at == std::string::npos) return {};
  const std::size_t from = at + name.size() + 4;
  return answer.substr(from, answer.find("\r\n", from) - from);
}

// The Repr-Digest field value of `size` bytes of `letter` (what SendRequest and Exchange send).
std::string ReprDigestOf(char letter, std::size_t size) {
  const std::vector<char> block(kMiB, letter);
  auto hash = pd::sim::ResumableHash::Start(pd::sim::DigestAlgorithm::kSha256);
  for (std::size_t done = 0; done < size; done += kMiB) hash->Update(block.data(), std::min(kMiB, size - done));
  return "sha-256=:" + pd::sim::EncodeBase64(hash->Digest()) + ":";
}

int StatusOf(const std::string& answer) {
  return answer.size() > 12 ? std::atoi(answer.c_str() + 9) : 0;
}

void BM_ResumePush(benchmark::State& state) {
  const std::size_t size = ResumeMiB() * kMiB;
  const std::size_t cutAt = size / 10 * 9;
  ServiceRig rig;
  const std::string fullDigest = ReprDigestOf('p', size);
  const std::string resumeDigest = ReprDigestOf('r', size);
  std::string fullHead = PutHead("TA_Package1.pkx", size);
  fullHead.insert(fullHead.size() - 2, "Repr-Digest: " + fullDigest + "\r\n");
  double full = 0, resume = 0;
  int pushes = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    int status = SendRequest(ConnectTcp(rig.LanPort()), fullHead, size);
    if ((status != 200 && status != 201) || !rig.WaitCompleted(++pushes)) {
      state.SkipWithError("the whole push failed");
      return;
    }
    full += SecondsSince(start);

    // An upload holding 90 %: created empty, then a part cut off after 90 % of the bytes.
    const std::string created = Exchange(
        ConnectTcp(rig.LanPort()),
        "POST /TA_Package2.pkx HTTP/1.1\r\nHost: t\r\nUpload-Complete: ?0\r\nUpload-Length: " +
            std::to_string(size) + "\r\nRepr-Digest: " + resumeDigest + "\r\nContent-Length: 0\r\n\r\n",
        0, false);
    const std::string upload = FieldOf(created, "Location");
    Exchange(ConnectTcp(rig.LanPort()),
             "PATCH " + upload + " HTTP/1.1\r\nHost: t\r\nContent-Type: application/partial-upload\r\n"
             "Upload-Offset: 0\r\nUpload-Complete: ?0\r\nContent-Length: " + std::to_string(size) +
                 "\r\n\r\n",
             cutAt, true);

    start = Clock::now();
    std::string head;
    // The terminal may still be taking in the cut part: the HEAD ends that request, and the
    // offset is what reached the disk by then (the host sends from there).
    head = Exchange(ConnectTcp(rig.LanPort()), "HEAD " + upload + " HTTP/1.1\r\nHost: t\r\n\r\n", 0, false);
    const std::size_t offset = std::strtoull(FieldOf(head, "Upload-Offset").c_str(), nullptr, 10);
    const std::string done = Exchange(
        ConnectTcp(rig.LanPort()),
        "PATCH " + upload + " HTTP/1.1\r\nHost: t\r\nContent-Type: application/partial-upload\r\n"
        "Upload-Offset: " + std::to_string(offset) + "\r\nUpload-Complete: ?1\r\nContent-Length: " +
            std::to_string(size - offset) + "\r\n\r\n",
        size - offset, false);
    status = StatusOf(done);
    if ((status != 200 && status != 201) || offset < cutAt / 2 || !rig.WaitCompleted(++pushes)) {
      state.SkipWithError("the resumed push failed");
      return;
    }
    resume += SecondsSince(start);
  }
  state.counters["resume_to_full"] = resume / full;
  state.counters["full_ms"] = full * 1000 / static_cast<double>(state.iterations());
  state.counters["resume_ms"] = resume * 1000 / static_cast<double>(state.iterations());
}

BENCHMARK(BM_ResumePush)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace
}  // namespace pd::bench
