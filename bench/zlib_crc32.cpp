// zlib-crc32 FILE: zlib's crc32() over the file in 256 KiB blocks, the reference for the shared CRC-32.
#include <zlib.h>

#include <cstdio>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    std::FILE* file = std::fopen(argv[1], "rb");
    if (!file) {
        std::perror(argv[1]);
        return 1;
    }
    std::vector<unsigned char> block(256 * 1024);
    uLong crc = crc32(0L, Z_NULL, 0);
    for (;;) {
        size_t const read = std::fread(block.data(), 1, block.size(), file);
        if (read == 0)
            break;
        crc = crc32(crc, block.data(), static_cast<uInt>(read));
    }
    std::fclose(file);
    std::printf("%08lx  %s\n", crc, argv[1]);
    return 0;
}
