// In-process throughput of CRC-32 and the digests over a buffer already in memory.
#include "sharedlib/algorithms/Crc32.h"
#include "sharedlib/helpers/CryptoHelper.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <benchmark/benchmark.h>
#include <zlib.h>

namespace
{
using Orvane::Library::Algorithms::Crc32;
using Orvane::Library::Helpers::CryptoHelper;

// Builds the 16 MiB input once, on the first call, as a function-local static, so every benchmark
// hashes the same bytes and none pays for generating them. Each byte is the low 8 bits of a 32-bit
// xorshift state, which starts from a fixed seed, so runs repeat.
QByteArray const& buffer()
{
    static QByteArray const data = [] {
        QByteArray bytes(16 * 1024 * 1024, Qt::Uninitialized);
        quint32 state = 2463534242u;
        for (char& byte : bytes) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            byte = static_cast<char>(state);
        }
        return bytes;
    }();
    return data;
}

void finish(benchmark::State& state)
{
    // Lets the library report bytes per second: 10 iterations over 16,777,216 bytes count as
    // 167,772,160 bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * buffer().size());
}

void Crc32Shared(benchmark::State& state)
{
    // DoNotOptimize keeps the checksum alive so the call is not dropped. The shared update starts
    // from 0xFFFFFFFFu, while zlib's crc32() below takes 0 as its start value.
    for (auto _ : state)
        benchmark::DoNotOptimize(Crc32::update(0xFFFFFFFFu, buffer().constData(), buffer().size()));
    finish(state);
}

void Crc32Zlib(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(crc32(0, reinterpret_cast<Bytef const*>(buffer().constData()), buffer().size()));
    finish(state);
}

void Crc32ByteTable(benchmark::State& state)
{
    // The table variant is a member function, so one instance is built before the timed loop.
    Crc32 crc;
    for (auto _ : state)
        benchmark::DoNotOptimize(crc.updateWithTable(0xFFFFFFFFu, buffer().constData(), buffer().size()));
    finish(state);
}

void Md5Shared(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(CryptoHelper::toMd5(buffer()));
    finish(state);
}

void Md5Qt(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(QCryptographicHash::hash(buffer(), QCryptographicHash::Md5));
    finish(state);
}

void Sha256Shared(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(CryptoHelper::toSha256(buffer()));
    finish(state);
}

void Sha256Qt(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(QCryptographicHash::hash(buffer(), QCryptographicHash::Sha256));
    finish(state);
}
} // namespace

// Each benchmark reports its time per iteration in milliseconds.
BENCHMARK(Crc32Shared)->Unit(benchmark::kMillisecond);
BENCHMARK(Crc32Zlib)->Unit(benchmark::kMillisecond);
BENCHMARK(Crc32ByteTable)->Unit(benchmark::kMillisecond);
BENCHMARK(Md5Shared)->Unit(benchmark::kMillisecond);
BENCHMARK(Md5Qt)->Unit(benchmark::kMillisecond);
BENCHMARK(Sha256Shared)->Unit(benchmark::kMillisecond);
BENCHMARK(Sha256Qt)->Unit(benchmark::kMillisecond);
