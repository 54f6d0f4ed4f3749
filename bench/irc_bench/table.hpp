// Figures of repeated runs side by side: min / median / max per server and the
// ratio of the medians, printed as a markdown table.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace irc_bench {

// Sorts its own copy, so the caller's samples keep their run order. With no samples it gives NAN,
// which number() turns into "n/a".
inline double median(std::vector<double> v) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    // An even count averages the middle pair: 1, 2, 4, 10 gives (2 + 4) / 2 = 3.
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// 2.01M, 118k, 32.4, 0.53
inline std::string number(double x) {
    char text[32];
    if (std::isnan(x)) return "n/a";
    // Tested from the largest down, so the first match sets the unit: 9,999 prints as "9999",
    // 12,345 as "12k".
    if (std::fabs(x) >= 1e6) std::snprintf(text, sizeof text, "%.2fM", x / 1e6);
    else if (std::fabs(x) >= 1e4) std::snprintf(text, sizeof text, "%.0fk", x / 1e3);
    else if (std::fabs(x) >= 100) std::snprintf(text, sizeof text, "%.0f", x);
    else if (std::fabs(x) >= 10) std::snprintf(text, sizeof text, "%.1f", x);
    else std::snprintf(text, sizeof text, "%.2f", x);
    return text;
}

inline std::string spread(const std::vector<double>& v) {
    if (v.empty()) return "n/a";
    if (v.size() == 1) return number(v.front());
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    return number(*lo) + " / " + number(median(v)) + " / " + number(*hi);
}

struct Row {
    std::string work;
    std::vector<double> veyd, ngircd;
};

class Table {
public:
    // Finds a row by its exact text or appends it, so first use fixes the print order. A later
    // append may move the rows: use the reference before asking for a new one.
    Row& row(const std::string& work) {
        for (auto& r : rows_) {
            if (r.work == work) return r;
        }
        return rows_.emplace_back(Row{work, {}, {}});
    }

    void print(int reps) const {
        std::printf("\n| work | veyd (min / median / max) | ngircd (min / median / max) | veyd / ngircd |\n");
        std::printf("|---|---|---|---|\n");
        for (const auto& r : rows_) {
            const double a = median(r.veyd), b = median(r.ngircd);
            // Keeps a zero divisor out: medians 0 and 0 print "=", 3 and 0 "n/a". A NAN on either
            // side passes through the division and also ends as "n/a".
            const std::string ratio = b == 0 ? (a == 0 ? "=" : "n/a") : number(a / b);
            std::printf("| %s | %s | %s | %s |\n", r.work.c_str(), spread(r.veyd).c_str(), spread(r.ngircd).c_str(),
                        ratio.c_str());
        }
        std::printf("\n%d repetition(s), veyd and ngircd interleaved; one value where a row had one run.\n", reps);
    }

private:
    std::vector<Row> rows_;
};

}  // namespace irc_bench
