// A fixture file as `sapsim load` reads it: byte-order mark, header, quoted
// fields, UTF-8 and the field checks, into a table with a key and a character,
// a numeric-text and a packed field. What it loads, shown by `sapsim inspect`
// and loaded again, must show the same: the reader reads what the writer
// writes. The rows loaded are removed again.
#include "ScratchFolder.h"
#include "sapsim/SapsimCli.h"
#include "sapsim/SystemImage.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using zl::platform::sapsim::runSapsim;

const std::filesystem::path& folder() { return zl::fuzz::scratchFolder("sapsim_load_fuzz"); }

struct Run {
    int rc;
    std::string out;
};

Run run(const std::vector<std::string>& args)
{
    std::istringstream in;
    std::ostringstream out, err;
    const int rc = runSapsim(args, in, out, err);
    // Refused input is a usage error (2) with one line; nothing else may happen.
    if (rc != 0 && (rc != 2 || err.str().find('\n') + 1 != err.str().size())) {
        std::cerr << "sapsim " << args.at(0) << " ended with " << rc << ": " << err.str();
        std::abort();
    }
    return {rc, out.str()};
}

const std::string& image()
{
    static const std::string path = [] {
        const std::string file = (folder() / "FUZ.db").string();
        run({"create", file, "--sysid", "FUZ", "--sysnr", "00", "--host", "fuzzhost"});
        const std::string fields = (folder() / "fields.csv").string();
        std::ofstream(fields) << "fieldname,key,inttype,leng,decimals\nID,X,N,4,0\nNAME,,C,8,0\nAMT,,P,5,2\n";
        run({"define", file, "ZT", fields});
        return file;
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string& path = image();
    const std::filesystem::path rows = folder() / "rows.csv";
    zl::fuzz::writeInput(rows, data, size);
    if (run({"load", path, "ZT", rows.string()}).rc == 0) {
        const std::string shown = run({"inspect", path, "ZT"}).out;
        zl::platform::sapsim::SystemImage::open(path).clearTable(L"ZT");
        std::ofstream(rows, std::ios::binary | std::ios::trunc) << shown;
        if (run({"load", path, "ZT", rows.string()}).rc != 0 || run({"inspect", path, "ZT"}).out != shown) {
            std::cerr << "rows shown by inspect do not load as the same rows:\n" << shown;
            std::abort();
        }
    }
    zl::platform::sapsim::SystemImage::open(path).clearTable(L"ZT");
    return 0;
}
