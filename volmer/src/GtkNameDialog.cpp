// The desktop's file chooser through GTK 3: the native one (portal) where the
// desktop offers it, GTK's own chooser otherwise.
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#include <sys/stat.h>

#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "NameDialog.h"

namespace volmer {
namespace {

// GTK sets the process's locale from the environment when it starts; the
// locale belongs to the calling program, so it is put back.
bool StartGtk() {
    const char* current = std::setlocale(LC_ALL, nullptr);
    const std::string saved = current ? current : "C";
    const bool started = gtk_init_check(nullptr, nullptr);
    std::setlocale(LC_ALL, saved.c_str());
    return started;
}

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Callers hand in 8-bit text; older ones in the Windows code page.
std::string Utf8(const std::string& text) {
    if (g_utf8_validate(text.c_str(), -1, nullptr)) return text;
    gchar* converted = g_convert(text.c_str(), -1, "UTF-8", "WINDOWS-1252", nullptr, nullptr, nullptr);
    if (!converted) converted = g_utf8_make_valid(text.c_str(), -1);
    std::string result = converted;
    g_free(converted);
    return result;
}

// Filter patterns match regardless of case, and "*.*" means every file, as
// callers written for Windows expect.
void AddPatterns(GtkFileFilter* filter, const std::string& patterns) {
    size_t start = 0;
    while (start <= patterns.size()) {
        size_t end = patterns.find(';', start);
        if (end == std::string::npos) end = patterns.size();
        std::string one = patterns.substr(start, end - start);
        one.erase(0, one.find_first_not_of(' '));
        one.erase(one.find_last_not_of(' ') + 1);
        if (one == "*.*") {
            gtk_file_filter_add_pattern(filter, "*");
        } else if (!one.empty()) {
            std::string glob;
            for (const char c : one) {
                if (g_ascii_isalpha(c)) {
                    glob += '[';
                    glob += g_ascii_tolower(c);
                    glob += g_ascii_toupper(c);
                    glob += ']';
                } else {
                    glob += c;
                }
            }
            gtk_file_filter_add_pattern(filter, glob.c_str());
        }
        start = end + 1;
    }
}

std::vector<GtkWidget*> VisibleChoosers() {
    std::vector<GtkWidget*> found;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
            found.push_back(GTK_WIDGET(l->data));
    g_list_free(all);
    return found;
}

// Keeps the chooser above the caller's window. Only GTK's own chooser runs in
// this process; a portal's chooser is placed by the desktop.
void KeepAbove(const std::vector<GtkWidget*>& choosers, void* owner) {
#ifdef GDK_WINDOWING_X11
    GdkDisplay* display = gdk_display_get_default();
    if (!owner || !GDK_IS_X11_DISPLAY(display)) return;
    GdkWindow* parent = gdk_x11_window_foreign_new_for_display(display, Window(reinterpret_cast<uintptr_t>(owner)));
    if (!parent) return;  // not a window (any more)
    for (GtkWidget* w : choosers)
        if (gtk_widget_get_window(w)) gdk_window_set_transient_for(gtk_widget_get_window(w), parent);
    g_object_unref(parent);
#else
    (void)choosers;
    (void)owner;
#endif
}

bool IsFolder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

struct SaveChooser {
    std::vector<GtkWidget*> dialogs;  // GTK's own choosers shown for this call
    std::string defaultExtension;
};

// GTK asks before replacing a file only about the name as it stands in the
// name field. A bare name therefore gets the default extension as the user
// accepts, before GTK looks at it, so that the question about the file that
// would be replaced comes at once. Runs ahead of the dialog's own handlers.
gboolean AddDefaultExtension(GSignalInvocationHint*, guint count, const GValue* values, gpointer data) {
    const auto* run = static_cast<const SaveChooser*>(data);
    if (count < 2 || g_value_get_int(&values[1]) != GTK_RESPONSE_ACCEPT) return TRUE;
    auto* dialog = static_cast<GtkWidget*>(g_value_get_object(&values[0]));
    bool ours = false;
    for (GtkWidget* w : run->dialogs) ours = ours || w == dialog;
    if (!ours || !GTK_IS_FILE_CHOOSER(dialog)) return TRUE;
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gchar* typed = gtk_file_chooser_get_current_name(chooser);
    gchar* folder = gtk_file_chooser_get_current_folder(chooser);
    if (typed && *typed && folder) {
        const std::string name = typed;
        // A folder's name (the chooser goes into it) is no file name.
        const std::string where = g_path_is_absolute(typed) ? name : std::string(folder) + "/" + name;
        const std::string full = WithDefaultExtension(name, run->defaultExtension);
        if (full != name && name.back() != '/' && !IsFolder(where)) gtk_file_chooser_set_current_name(chooser, full.c_str());
    }
    g_free(typed);
    g_free(folder);
    return TRUE;  // stays in place for the next response
}

struct ModalRun {
    GMainLoop* loop;
    int response;
};

int RunModal(GtkNativeDialog* chooser, void* owner, const std::string& defaultExtension) {
    ModalRun run{g_main_loop_new(nullptr, FALSE), GTK_RESPONSE_NONE};
    const gulong handler = g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog*, int response, gpointer data) {
        auto* r = static_cast<ModalRun*>(data);
        r->response = response;
        g_main_loop_quit(r->loop);
    }), &run);
    const std::vector<GtkWidget*> before = VisibleChoosers();
    gtk_native_dialog_show(chooser);
    SaveChooser shown{{}, defaultExtension};
    for (GtkWidget* w : VisibleChoosers()) {
        bool old = false;
        for (GtkWidget* b : before) old = old || b == w;
        if (!old) shown.dialogs.push_back(w);
    }
    KeepAbove(shown.dialogs, owner);
    // Only a save chooser of GTK's own takes the hook; a portal's chooser adds
    // the extension afterwards (see Run).
    const guint response = g_signal_lookup("response", GTK_TYPE_DIALOG);
    const gulong hook = gtk_file_chooser_get_action(GTK_FILE_CHOOSER(chooser)) == GTK_FILE_CHOOSER_ACTION_SAVE &&
                                !shown.dialogs.empty() && response != 0
                            ? g_signal_add_emission_hook(response, 0, AddDefaultExtension, &shown, nullptr)
                            : 0;
    if (gtk_native_dialog_get_visible(chooser)) g_main_loop_run(run.loop);
    if (hook) g_signal_remove_emission_hook(response, hook);
    g_signal_handler_disconnect(chooser, handler);
    g_main_loop_unref(run.loop);
    return run.response;
}

// The language GTK's own texts come in, as gettext picks it: none in the C
// locale, else the first of LANGUAGE, else the locale of messages.
std::string MessagesLanguage() {
    const char* locale = std::setlocale(LC_MESSAGES, nullptr);
    if (!locale || !std::strcmp(locale, "C") || !std::strcmp(locale, "POSIX")) return std::string();
    const char* language = std::getenv("LANGUAGE");
    if (language && *language) return std::string(language, std::strcspn(language, ":"));
    return locale;
}

// The caption of a chooser the caller gave none. GTK has no default caption
// of its own (an untitled window shows the program's name), nor these texts
// in its translations, so the library brings them.
std::string DefaultCaption(bool save) {
    const bool german = MessagesLanguage().rfind("de", 0) == 0;
    if (save) return german ? "Datei speichern" : "Save File";
    return german ? "Datei \xC3\xB6""ffnen" : "Open File";
}

NameDialogAnswer RunOnce(const NameDialogRequest& rq, const std::string& folder, const std::string& name, int filter) {
    const std::string title = rq.title.empty() ? DefaultCaption(rq.save) : Utf8(rq.title);
    GtkFileChooserNative* native =
        gtk_file_chooser_native_new(title.c_str(), nullptr,
                                    rq.save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, rq.confirmOverwrite);

    std::vector<GtkFileFilter*> filters;
    for (const NameFilter& f : rq.filters) {
        GtkFileFilter* ff = gtk_file_filter_new();
        gtk_file_filter_set_name(ff, Utf8(f.text).c_str());
        AddPatterns(ff, f.pattern);
        gtk_file_chooser_add_filter(chooser, ff);  // the chooser owns it from here
        filters.push_back(ff);
    }
    if (filter >= 0 && size_t(filter) < filters.size()) gtk_file_chooser_set_filter(chooser, filters[size_t(filter)]);

    std::string absoluteFolder;
    if (!folder.empty()) {
        gchar* abs = g_canonicalize_filename(folder.c_str(), nullptr);
        absoluteFolder = abs;
        g_free(abs);
        gtk_file_chooser_set_current_folder(chooser, absoluteFolder.c_str());
    }
    if (!name.empty()) {
        if (rq.save) {
            gchar* shown = g_filename_display_name(name.c_str());
            gtk_file_chooser_set_current_name(chooser, shown);
            g_free(shown);
        } else if (const std::string full = absoluteFolder + "/" + name; !absoluteFolder.empty() && Exists(full)) {
            gtk_file_chooser_select_filename(chooser, full.c_str());
        }
    }

    NameDialogAnswer answer;
    const int response = RunModal(GTK_NATIVE_DIALOG(native), rq.owner, rq.defaultExtension);
    if (response == GTK_RESPONSE_ACCEPT) {
        if (gchar* path = gtk_file_chooser_get_filename(chooser)) {
            answer.outcome = NameDialogAnswer::kChosen;
            answer.path = path;
            g_free(path);
            GtkFileFilter* chosen = gtk_file_chooser_get_filter(chooser);
            for (size_t i = 0; i < filters.size(); ++i)
                if (filters[i] == chosen) answer.filterIndex = int(i);
        }
    } else if (response != GTK_RESPONSE_NONE) {
        answer.outcome = NameDialogAnswer::kCancelled;
    }  // no response at all: the chooser could not be shown
    g_object_unref(native);
    // Let the chooser's window go away before the caller carries on.
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    return answer;
}

class GtkNameDialog final : public NameDialog {
public:
    NameDialogAnswer Run(const NameDialogRequest& rq) override {
        if (!StartGtk()) return {};
        std::string folder = rq.initialFolder;
        std::string name = rq.initialName;
        int filter = 0;
        for (;;) {
            NameDialogAnswer answer = RunOnce(rq, folder, name, filter);
            if (answer.outcome != NameDialogAnswer::kChosen) return answer;
            const std::string full = WithDefaultExtension(answer.path, rq.defaultExtension);
            if (full == answer.path) return answer;
            if (!rq.save) {
                // A name typed without extension opens that file if it exists.
                if (!Exists(answer.path)) answer.path = full;
                return answer;
            }
            if (rq.confirmOverwrite && Exists(full)) {
                // A portal's chooser, out of the hook's reach, only asked about
                // the name as typed: show it again with the name that would be
                // replaced, so that it asks about that.
                const size_t slash = full.rfind('/');
                folder = full.substr(0, slash + 1);
                name = full.substr(slash + 1);
                filter = answer.filterIndex;
                continue;
            }
            answer.path = full;
            return answer;
        }
    }
};

}  // namespace

NameDialog& DesktopNameDialog() {
    static GtkNameDialog dialog;
    return dialog;
}

}  // namespace volmer
