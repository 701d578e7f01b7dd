#pragma once
// A comma-decimal locale, for the tests that prove protocol text ignores the locale. When only
// the locale sources are installed, it is compiled once into a temporary directory that LOCPATH
// points at, so the system is left alone; under ctest it is compiled once for the whole run
// (the comma_locale fixture) and MARLUNE_LOCALE_DIR names the directory.
#include <locale.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <string>

// Switches LC_ALL to de_DE.UTF-8; true when its decimal point really is a comma.
inline bool enter_comma_locale()
{
    static const char* kName = "de_DE.UTF-8";
    if (!setlocale(LC_ALL, kName)) {
        static std::string dir;
        const char* made = getenv("MARLUNE_LOCALE_DIR");
        if (dir.empty() && made != nullptr && std::filesystem::exists(std::string(made) + "/" + kName)) {
            dir = made;
            setenv("LOCPATH", made, 1);
        }
        if (dir.empty()) {
            char tmpl[] = "/tmp/marlune-locale-XXXXXX";
            if (!mkdtemp(tmpl))
                return false;
            dir = tmpl;
            std::string cmd = "localedef -i de_DE -f UTF-8 " + dir + "/" + kName + " >/dev/null 2>&1";
            (void)!system(cmd.c_str());
            setenv("LOCPATH", dir.c_str(), 1);
            static struct Cleanup {
                ~Cleanup() { std::filesystem::remove_all(dir); }
            } cleanup;
        }
        if (!setlocale(LC_ALL, kName))
            return false;
    }
    return strcmp(localeconv()->decimal_point, ",") == 0;
}

// The comma locale for the object's life; "C" again afterwards.
class CommaLocale
{
public:
    CommaLocale() : ok_(enter_comma_locale()) {}
    ~CommaLocale() { setlocale(LC_ALL, "C"); }
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;
    bool ok() const { return ok_; }

private:
    bool ok_;
};
