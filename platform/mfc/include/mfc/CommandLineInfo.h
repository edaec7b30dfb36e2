// The framework's command-line rules: one file opens it; "/p FILE" prints it
// on the default printer, "/pt FILE PRINTER [DRIVER [PORT]]" on the named one;
// "/Unregister" (or "/Unregserver") removes the program's settings.
#pragma once

#include <string>
#include <vector>

namespace mfc {

class CCommandLineInfo {
public:
    enum ShellCommand { FileNew, FileOpen, FilePrint, FilePrintTo, FileDDE, AppRegister, AppUnregister, FileNothing = -1 };

    virtual ~CCommandLineInfo() = default;
    // One argument; `flag` when it is a switch (without its "/" or "-").
    virtual void ParseParam(const std::string& param, bool flag, bool last);

    // Parses the arguments after the program name. On Linux an absolute path
    // starts with "/", so an argument is a switch only when it names one.
    void ParseArguments(const std::vector<std::string>& args);
    static bool IsSwitch(const std::string& arg, std::string* name);

    ShellCommand m_nShellCommand = FileNew;
    std::string m_strFileName;
    std::string m_strPrinterName;
    std::string m_strDriverName;
    std::string m_strPortName;
    bool m_bShowSplash = true;
    bool m_bRunEmbedded = false;
    bool m_bRunAutomated = false;
};

}  // namespace mfc
