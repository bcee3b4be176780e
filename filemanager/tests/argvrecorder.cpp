// A program the tests start in place of a desktop application: writes its
// arguments after the first (each followed by a NUL) into the file the
// first names, through a temporary name, so a reader sees all or nothing.
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    const std::string out = argv[1];
    const std::string temporary = out + ".part";
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (!file)
        return 1;
    for (int i = 2; i < argc; ++i)
        std::fwrite(argv[i], 1, std::string(argv[i]).size() + 1, file);
    std::fclose(file);
    return std::rename(temporary.c_str(), out.c_str()) == 0 ? 0 : 1;
}
