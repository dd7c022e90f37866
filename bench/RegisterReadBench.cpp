// Every integer, segment and control register of the current thread read one by one through
// the register service, as the front end asks for them. A single batch read of the whole set is
// the minimum the operation needs. The set is 29 registers (RAX to RFLAGS, six segment registers,
// CR0, CR2, CR3, CR4, CR8).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench/BenchTarget.h"
#include "bench/FrontEndRegisters.h"
#include "core/CKOLT.h"

namespace exdivesk::bench {
namespace {

std::vector<std::string> FrontEndRegisterNames() {
  std::vector<std::string> names;
  for (kolt_e_regid id : FrontEndRegisterIds()) {
    std::string name;
    KOLTVESK::RegisterService::GetRegName(id, name, KOLTVESK::kRegisterNames64Bit);
    names.push_back(name);
  }
  return names;
}

void BM_ReadAllRegistersBody(benchmark::State& state) {
  const auto latency = static_cast<std::uint32_t>(state.range(0));
  BenchTarget target(4, latency);
  const std::vector<std::string> names = FrontEndRegisterNames();
  CallMeter meter(latency);
  double refused = 0;
  for (auto _ : state) {
    for (const std::string& name : names) {
      std::uint64_t value = 0;
      refused += RefusedAsNotHalted(
          [&] { target.registers->ReadRegister(BenchTarget::kFirstThread, name, &value); });
      benchmark::DoNotOptimize(value);
    }
  }
  state.counters["refused"] = refused;
  meter.Report(state, static_cast<double>(state.iterations()),
               BatchReadCalls(static_cast<double>(names.size())));
}

void BM_ReadAllRegisters(benchmark::State& state) {
  RunReportingFailures(state, [&] { BM_ReadAllRegistersBody(state); });
}

BENCHMARK(BM_ReadAllRegisters)
    ->ArgName("latency_us")
    ->Arg(0)
    ->Arg(20)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace exdivesk::bench
