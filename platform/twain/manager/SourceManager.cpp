// The Source Manager: opens and closes for applications, lists the data
// sources of its folder, keeps the default source, shows the selection dialog
// and passes every other triplet to the open source it is addressed to.

#include "twain/SourceManager.h"

#include "SelectSourceDialog.h"
#include "SourceCatalog.h"
#include "twain/DataSource.h"

#include <QApplication>
#include <QPointer>
#include <QSettings>
#include <QStandardPaths>
#include <QWidget>
#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

namespace twain {
namespace {

// One application that has the manager open (TWAIN state 3 and up).
struct Session {
    TW_IDENTITY app;
    // Becomes null when the application deletes its window, so a later dialog gets no parent
    // instead of a dangling one.
    QPointer<QWidget> parent;
    std::vector<TW_UINT32> open;  // ids of its open sources
    // Index of the next source to hand out. It starts at 0, so MSG_GETNEXT without a preceding
    // MSG_GETFIRST begins with the first source.
    size_t cursor = 0;            // of MSG_GETNEXT
    TW_UINT16 conditionCode = TWCC_SUCCESS;

    bool IsOpen(TW_UINT32 id) const { return std::find(open.begin(), open.end(), id) != open.end(); }
};

QString SettingsPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/kivrel/twain_32.conf";
}

// dladdr reports which loaded object contains DSM_Entry, and so gives this library's own path, not
// that of the application that loaded it.
std::string OwnFolder() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&DSM_Entry), &info) || !info.dli_fname) return ".";
    return std::filesystem::path(info.dli_fname).parent_path().string();
}

std::string SourcesFolder() {
    // A variable that is set but empty counts as not set.
    if (const char* env = std::getenv(kSourcesFolderVariable); env && *env) return env;
    QSettings settings(SettingsPath(), QSettings::IniFormat);
    const QString folder = settings.value("Sources/Folder").toString();
    if (!folder.isEmpty()) return folder.toStdString();
    return OwnFolder() + "/sources";
}

// Holds the state behind DSM_Entry: one session per application that opened the manager, and one
// catalog shared by them all. The catalog is loaded for the first session and unloaded after the
// last. Every call first finds the session by the origin's Id, then either goes to a source or is
// handled here, and each failure leaves a condition code that the application can fetch with
// DAT_STATUS.
class Manager {
public:
    // This identity is the origin under which the catalog questions the libraries. Its Id stays 0,
    // as it is no application's session.
    Manager() {
        self_.Version.MajorNum = 1;
        self_.ProtocolMajor = 1;
        self_.ProtocolMinor = 9;
        self_.SupportedGroups = DG_CONTROL | DG_IMAGE;
        std::strcpy(self_.ProductName, "TWAIN Source Manager");
    }
    ~Manager() { DropConnections(); }

    TW_UINT16 Entry(pTW_IDENTITY origin, pTW_IDENTITY dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                    TW_MEMREF data) {
        if (!origin) {
            orphanCondition_ = TWCC_BADPROTOCOL;
            return TWRC_FAILURE;
        }
        Session* session = FindSession(origin->Id);
        // A destination means the triplet is meant for a source, so this test comes before all of
        // the manager's own triplets. Even DAT_STATUS goes to the source when a destination is
        // given.
        if (dest) return Route(session, origin, dest, dg, dat, msg, data);
        if (dg == DG_CONTROL && dat == DAT_PARENT) return Parent(session, origin, msg, data);
        if (dg == DG_CONTROL && dat == DAT_STATUS && msg == MSG_GET) {
            if (!data) return Fail(session, TWCC_BADVALUE);
            auto* status = static_cast<TW_STATUS*>(data);
            // Without a session the code comes from the shared orphan field. That is how an
            // application whose MSG_OPENDSM failed can still learn why.
            status->ConditionCode = session ? session->conditionCode : orphanCondition_;
            status->Reserved = 0;
            return TWRC_SUCCESS;
        }
        if (dg == DG_CONTROL && dat == DAT_IDENTITY) {
            if (!session) return Fail(session, TWCC_SEQERROR);
            if (!data) return Fail(session, TWCC_BADVALUE);
            return Identity(*session, origin, msg, static_cast<TW_IDENTITY*>(data));
        }
        return Fail(session, TWCC_BADPROTOCOL);
    }

private:
    // Id 0 marks an application that has not opened the manager; numbering starts at 1. The
    // pointer stays valid while other sessions come and go, since std::map does not move its
    // nodes.
    Session* FindSession(TW_UINT32 id) {
        auto it = sessions_.find(id);
        return id != 0 && it != sessions_.end() ? &it->second : nullptr;
    }

    // Stores the reason where the caller's next DAT_STATUS will look for it: in the session if
    // there is one, else in the orphan field.
    TW_UINT16 Fail(Session* session, TW_UINT16 conditionCode) {
        (session ? session->conditionCode : orphanCondition_) = conditionCode;
        return TWRC_FAILURE;
    }
    // Clears the condition code for return codes that are not failures, such as TWRC_ENDOFLIST or
    // TWRC_CANCEL, so no older error is reported afterwards.
    static TW_UINT16 Succeed(Session& session, TW_UINT16 rc = TWRC_SUCCESS) {
        session.conditionCode = TWCC_SUCCESS;
        return rc;
    }

    TW_UINT16 Parent(Session* session, pTW_IDENTITY origin, TW_UINT16 msg, TW_MEMREF data) {
        if (msg == MSG_OPENDSM) {
            // A session found here means that the origin carries the Id of an open one, so it is
            // opening the manager twice.
            if (session) return Fail(session, TWCC_SEQERROR);
            if (!data) return Fail(session, TWCC_BADVALUE);
            // Must run before the new session is added, since an empty map is the sign that
            // nothing is loaded. Applications and sources share one counter: with two sources
            // found at the first opening, they get 1 and 2 and the application gets 3.
            if (sessions_.empty()) catalog_.Load(SourcesFolder(), &self_, nextId_);
            const TW_UINT32 id = nextId_++;
            // Written back first, so that the copy kept in the session carries the Id too. The
            // application identifies itself with it in later calls.
            origin->Id = id;
            Session& opened = sessions_[id];
            opened.app = *origin;
            // On this platform a window handle is the widget of the window.
            opened.parent = *static_cast<QWidget**>(data);
            orphanCondition_ = TWCC_SUCCESS;
            return TWRC_SUCCESS;
        }
        if (msg == MSG_CLOSEDSM) {
            // Closing is refused while the application still has sources open. By the time the
            // last session goes, no source is in use and the libraries can be unloaded.
            if (!session || !session->open.empty()) return Fail(session, TWCC_SEQERROR);
            const TW_UINT32 id = origin->Id;  // a copy: packed fields are not bound to references
            sessions_.erase(id);
            if (sessions_.empty()) catalog_.Unload();
            orphanCondition_ = TWCC_SUCCESS;
            return TWRC_SUCCESS;
        }
        return Fail(session, TWCC_BADPROTOCOL);
    }

    // When no default was ever saved, both strings are empty and match no entry, because a
    // library's file name is not empty. The search then falls through to the embedded default
    // library and after that to the first entry.
    SourceEntry* DefaultSource() {
        QSettings settings(SettingsPath(), QSettings::IniFormat);
        const std::string library = settings.value("Default/Library").toString().toStdString();
        const std::string product = settings.value("Default/ProductName").toString().toStdString();
        if (SourceEntry* chosen = catalog_.Find(library, product)) return chosen;
        for (SourceEntry& entry : catalog_.Sources())
            if (entry.library->fileName == kEmbeddedDefaultLibrary) return &entry;
        return catalog_.Sources().empty() ? nullptr : &catalog_.Sources().front();
    }

    // The source chosen as the default when it is not among the sources now
    // (a scanner unplugged, say); empty when it is there or none was chosen.
    std::string MissingDefault() {
        QSettings settings(SettingsPath(), QSettings::IniFormat);
        const std::string library = settings.value("Default/Library").toString().toStdString();
        const std::string product = settings.value("Default/ProductName").toString().toStdString();
        if (product.empty() || catalog_.Find(library, product)) return {};
        return product;
    }

    // The selection dialog; the source chosen, or nothing when the user
    // cancelled or the session went meanwhile (*session is then null).
    SourceEntry* AskForSource(Session*& session, const std::string& missing) {
        SelectSourceRequest request;
        const SourceEntry* current = DefaultSource();
        for (const SourceEntry& entry : catalog_.Sources()) {
            // The size before the push is the index this entry will get: if the default is the
            // third source, two are already in the list and preselected becomes 2.
            if (&entry == current) request.preselected = static_cast<int>(request.sources.size());
            request.sources.push_back(entry.identity);
        }
        if (!missing.empty())
            request.notice = "Der Scanner „" + missing +
                             "“ wurde nicht gefunden. Wählen Sie eine andere Datenquelle, oder schließen Sie ihn an "
                             "und suchen Sie neu.";
        // Relisting replaces the catalog's entries while the dialog is open. The dialog works on
        // copies of the identities, so it is not affected.
        request.rescan = [this] {
            catalog_.Relist(&self_, nextId_);
            std::vector<TW_IDENTITY> found;
            for (const SourceEntry& entry : catalog_.Sources()) found.push_back(entry.identity);
            return found;
        };
        // The Id is copied now, since the session may no longer exist when the dialog returns.
        const TW_UINT32 sessionId = session->app.Id;
        const std::optional<TW_IDENTITY> chosen = RunSelectSourceDialog(request, session->parent);
        // The dialog ran an event loop: look everything up again.
        session = FindSession(sessionId);
        if (!session || !chosen) return nullptr;
        // Looked up by Id because Relist keeps the Ids of sources that were listed before, while
        // their entries have moved.
        return catalog_.FindById(chosen->Id);
    }

    // Saves the file name and product name, not the Id, because Ids are assigned anew at each
    // load.
    static void SaveDefault(const SourceEntry& entry) {
        QSettings settings(SettingsPath(), QSettings::IniFormat);
        settings.setValue("Default/Library", QString::fromStdString(entry.library->fileName));
        settings.setValue("Default/ProductName", QString::fromUtf8(entry.identity.ProductName));
        settings.sync();
    }

    TW_UINT16 Identity(Session& session, pTW_IDENTITY origin, TW_UINT16 msg, TW_IDENTITY* identity) {
        const auto& sources = catalog_.Sources();
        switch (msg) {
            case MSG_GETFIRST:
                // The cursor is an index into the catalog's list, and each session has its own, so
                // two applications can walk the sources independently.
                if (sources.empty()) return Fail(&session, TWCC_NODS);
                *identity = sources.front().identity;
                session.cursor = 1;
                return Succeed(session);
            case MSG_GETNEXT:
                if (session.cursor >= sources.size()) return Succeed(session, TWRC_ENDOFLIST);
                *identity = sources[session.cursor++].identity;
                return Succeed(session);
            case MSG_GETDEFAULT: {
                SourceEntry* chosen = DefaultSource();
                if (!chosen) return Fail(&session, TWCC_NODS);
                *identity = chosen->identity;
                return Succeed(session);
            }
            case MSG_USERSELECT: return UserSelect(session, identity);
            case MSG_OPENDS: return OpenSource(session, origin, identity);
            case MSG_CLOSEDS: return CloseSource(session, origin, identity);
            default: return Fail(&session, TWCC_BADPROTOCOL);
        }
    }

    TW_UINT16 UserSelect(Session& session, TW_IDENTITY* identity) {
        if (catalog_.Sources().empty()) return Fail(&session, TWCC_NODS);
        // Widgets need a QApplication. In a process without one, the request fails here instead of
        // Qt aborting when the dialog is built.
        if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return Fail(&session, TWCC_BUMMER);
        Session* still = &session;
        SourceEntry* entry = AskForSource(still, MissingDefault());
        // The session ended while the dialog was open, so `session` refers to freed memory and
        // there is no place for a condition code. From here on only `still` may be used.
        if (!still) return TWRC_FAILURE;
        if (!entry) return Succeed(*still, TWRC_CANCEL);
        SaveDefault(*entry);
        *identity = entry->identity;
        return Succeed(*still);
    }

    // What a source answers DAT_STATUS, as the manager's own condition after
    // a failed open or close.
    static TW_UINT16 SourceCondition(const SourceEntry& entry, pTW_IDENTITY origin) {
        TW_STATUS status{};
        if (entry.library->entry(origin, DG_CONTROL, DAT_STATUS, MSG_GET, &status) != TWRC_SUCCESS)
            return TWCC_BUMMER;
        // A source that reports success after a failed call gives no usable reason. TWCC_BUMMER
        // takes its place, so the application does not see a failure with a success code.
        return status.ConditionCode == TWCC_SUCCESS ? TWCC_BUMMER : status.ConditionCode;
    }

    // Finds the source by Id if one is given, else by product name, else takes the default. The
    // open mark and the session's list are changed only after the source itself has agreed, so a
    // refusal leaves the manager's state as it was.
    TW_UINT16 OpenSource(Session& opening, pTW_IDENTITY origin, TW_IDENTITY* identity) {
        Session* still = &opening;
        SourceEntry* entry = nullptr;
        if (identity->Id != 0) {
            entry = catalog_.FindById(identity->Id);
        } else if (identity->ProductName[0] == 0) {
            // The default chosen is gone: the user says which source instead
            // of another one being opened unasked.
            const std::string missing = MissingDefault();
            // The user is asked only if a dialog is possible and there is something to choose
            // from. Otherwise DefaultSource picks its substitute without asking.
            if (!missing.empty() && qobject_cast<QApplication*>(QCoreApplication::instance()) && !catalog_.Sources().empty()) {
                entry = AskForSource(still, missing);
                if (!still) return TWRC_FAILURE;
                if (!entry) return Fail(still, TWCC_NODS);
                SaveDefault(*entry);
            } else {
                entry = DefaultSource();
            }
        } else {
            // The name comes from the application and may fill its field without a terminator.
            // strnlen stops at the field's 34 bytes, and the string adds the terminator.
            entry = catalog_.FindByName(std::string(identity->ProductName, strnlen(identity->ProductName, 34)).c_str());
        }
        if (!entry) return Fail(still, TWCC_NODS);
        if (still->IsOpen(entry->identity.Id)) return Fail(still, TWCC_SEQERROR);
        // A library serves one open source at a time, across all applications. A second identity
        // of the same library is refused even if a different application asks.
        if (entry->library->open) return Fail(still, TWCC_MAXCONNECTIONS);
        // The source gets a copy, so whatever it writes there does not reach the catalog. The
        // application receives the catalog's own entry, with the Id it needs for later calls.
        TW_IDENTITY chosen = entry->identity;
        if (entry->library->entry(origin, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &chosen) != TWRC_SUCCESS)
            return Fail(still, SourceCondition(*entry, origin));
        entry->library->open = true;
        still->open.push_back(entry->identity.Id);
        *identity = entry->identity;
        return Succeed(*still);
    }

    TW_UINT16 CloseSource(Session& session, pTW_IDENTITY origin, TW_IDENTITY* identity) {
        SourceEntry* entry = catalog_.FindById(identity->Id);
        if (!entry) return Fail(&session, TWCC_NODS);
        if (!session.IsOpen(entry->identity.Id)) return Fail(&session, TWCC_SEQERROR);
        TW_IDENTITY closing = entry->identity;
        // If the source refuses to close, it stays marked as open and in the session's list, and
        // the application can try again.
        if (entry->library->entry(origin, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &closing) != TWRC_SUCCESS)
            return Fail(&session, SourceCondition(*entry, origin));
        entry->library->open = false;
        const TW_UINT32 closed = entry->identity.Id;
        // The find cannot miss here, as IsOpen has just confirmed the Id.
        session.open.erase(std::find(session.open.begin(), session.open.end(), closed));
        return Succeed(session);
    }

    TW_UINT16 Route(Session* session, pTW_IDENTITY origin, pTW_IDENTITY dest, TW_UINT32 dg, TW_UINT16 dat,
                    TW_UINT16 msg, TW_MEMREF data) {
        if (!session) return Fail(session, TWCC_SEQERROR);
        SourceEntry* entry = catalog_.FindById(dest->Id);
        // An Id that is not in the catalog is a bad destination; a listed source that this
        // application has not opened is a call out of sequence.
        if (!entry) return Fail(session, TWCC_BADDEST);
        if (!session->IsOpen(dest->Id)) return Fail(session, TWCC_SEQERROR);
        // The manager's own part succeeded, whatever the source answers. Errors of the source are
        // fetched from the source, with it as the destination of DAT_STATUS.
        session->conditionCode = TWCC_SUCCESS;
        return entry->library->entry(origin, dg, dat, msg, data);
    }

    // The application unloads the manager with sources still open: walk them
    // back to closed, so that nothing of theirs outlives their library. At
    // process exit (no application object any more) nothing is touched.
    void DropConnections() {
        if (!QCoreApplication::instance()) {
            // Forgetting empties the catalog, so its destructor, which runs next, finds no library
            // to close.
            catalog_.Forget();
            return;
        }
        for (auto& [id, session] : sessions_) {
            for (TW_UINT32 sourceId : session.open) {
                SourceEntry* entry = catalog_.FindById(sourceId);
                if (!entry) continue;
                DSENTRYPROC call = entry->library->entry;
                TW_PENDINGXFERS pending{};
                TW_USERINTERFACE ui{};
                TW_IDENTITY identity = entry->identity;
                // These four calls step down through the TWAIN states: end the current transfer,
                // drop the pending ones, disable the source, close it. The results are ignored
                // because a source may already be further down and refuse the early steps. The
                // order matters, since a source cannot be closed while it is enabled.
                call(&session.app, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending);
                call(&session.app, DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending);
                call(&session.app, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
                call(&session.app, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &identity);
            }
        }
        // Only now may the libraries go, after each source that was found has been told to close.
        sessions_.clear();
        catalog_.Unload();
    }

    SourceCatalog catalog_;
    std::map<TW_UINT32, Session> sessions_;
    TW_UINT32 nextId_ = 1;
    TW_UINT16 orphanCondition_ = TWCC_SUCCESS;  // for origins that have not opened the manager
    TW_IDENTITY self_{};
};

// Created at the first DSM_Entry call. Its destructor runs when the library is unloaded or the
// process ends, the two cases DropConnections tells apart.
Manager& TheManager() {
    static Manager manager;
    return manager;
}

}  // namespace
}  // namespace twain

extern "C" __attribute__((visibility("default"))) TW_UINT16 DSM_Entry(pTW_IDENTITY pOrigin, pTW_IDENTITY pDest,
                                                                      TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                                                                      TW_MEMREF pData) {
    return twain::TheManager().Entry(pOrigin, pDest, dg, dat, msg, pData);
}
