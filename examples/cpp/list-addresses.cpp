// Prints the whole e-mail addresses in each file named on the command line, one a line, then
// how many it found. Build: see CMakeLists.txt beside this file, or
//   c++ list-addresses.cpp $(pkg-config --cflags --libs skerrow)
#include <skerrow/skerrow.h>

#include <cstdio>

int main(int argc, char *argv[])
{
    const auto settings = skerrow::Settings::fromUtf8(
        " ", "::", skerrow::AddressEnd::Separator, skerrow::AddressForm::Whole);
    if (!settings)
        return std::fprintf(stderr, "%s\n", settings.error().message().c_str()), 2;
    skerrow::AddressCallbackSink print([](std::string_view address) {
        std::printf("%.*s\n", int(address.size()), address.data());
    });
    int status = 0;
    for (int index = 1; index < argc; ++index) {
        if (const skerrow::Error error = skerrow::scanFile(argv[index], settings.value(), print)) {
            std::fprintf(stderr, "%s\n", error.message().c_str());
            status = 2;
        }
    }
    std::printf("%lld addresses\n", static_cast<long long>(print.count()));
    return status;
}
