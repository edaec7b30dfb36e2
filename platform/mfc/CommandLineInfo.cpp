/*
 * Turns the program arguments into a shell command, a file name, printer details and the flags for
 * an embedded or automated start. ParseArguments sorts each argument with IsSwitch and hands it to
 * ParseParam, which fills the fields step by step and settles the result on the argument marked
 * last. An empty argument list therefore leaves the fields untouched.
 */
#include "mfc/CommandLineInfo.h"

#include <QString>

namespace mfc {
namespace {

bool EqualsNoCase(const std::string& a, const char* b) {
    return QString::fromStdString(a).compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

}  // namespace

bool CCommandLineInfo::IsSwitch(const std::string& arg, std::string* name) {
    // A lone "-" or "/" counts as a plain parameter.
    if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-')) return false;
    const std::string rest = arg.substr(1);
    // Shell switches are case-sensitive, the others are not.
    const bool known = rest == "p" || rest == "pt" || rest == "dde" || EqualsNoCase(rest, "Register") ||
                       EqualsNoCase(rest, "Regserver") || EqualsNoCase(rest, "Unregister") ||
                       EqualsNoCase(rest, "Unregserver") || EqualsNoCase(rest, "Embedding") ||
                       EqualsNoCase(rest, "Automation");
    // "/home/..." is a path; an unknown "-x" is a switch nobody uses.
    if (!known && arg[0] == '/') return false;
    if (name) *name = rest;
    return true;
}

void CCommandLineInfo::ParseParam(const std::string& param, bool flag, bool last) {
    // An unknown switch changes nothing here but still reaches the last step, so "a.txt -x" ends
    // as FileOpen.
    if (flag) {
        if (param == "pt")
            m_nShellCommand = FilePrintTo;
        else if (param == "p")
            m_nShellCommand = FilePrint;
        else if (EqualsNoCase(param, "Register") || EqualsNoCase(param, "Regserver"))
            m_nShellCommand = AppRegister;
        else if (EqualsNoCase(param, "Unregister") || EqualsNoCase(param, "Unregserver"))
            m_nShellCommand = AppUnregister;
        else if (param == "dde")
            m_nShellCommand = FileDDE;
        else if (EqualsNoCase(param, "Embedding")) {
            m_bRunEmbedded = true;
            m_bShowSplash = false;
        } else if (EqualsNoCase(param, "Automation")) {
            m_bRunAutomated = true;
            m_bShowSplash = false;
        }
    } else if (m_strFileName.empty()) {
        // The first plain parameter is the file; later ones count only once "pt" has been seen.
        // "/pt a.txt P D O" gives file a.txt, printer P, driver D and port O.
        m_strFileName = param;
    } else if (m_nShellCommand == FilePrintTo) {
        if (m_strPrinterName.empty())
            m_strPrinterName = param;
        else if (m_strDriverName.empty())
            m_strDriverName = param;
        else if (m_strPortName.empty())
            m_strPortName = param;
    }
    if (last) {
        // FileNew at this point means that no switch chose another command, so "/p a.txt" stays
        // FilePrint while "a.txt" alone becomes FileOpen.
        if (m_nShellCommand == FileNew && !m_strFileName.empty()) m_nShellCommand = FileOpen;
        m_bShowSplash = !m_bRunEmbedded && !m_bRunAutomated;
    }
}

void CCommandLineInfo::ParseArguments(const std::vector<std::string>& args) {
    for (size_t i = 0; i < args.size(); ++i) {
        std::string name;
        const bool last = i + 1 == args.size();
        if (IsSwitch(args[i], &name))
            ParseParam(name, true, last);
        else
            ParseParam(args[i], false, last);
    }
}

}  // namespace mfc
