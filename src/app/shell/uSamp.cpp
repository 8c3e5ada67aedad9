/*
 * Implements a SAMP client over XML-RPC. Connect reads the hub's lock file, opens a loopback TCP
 * server for callbacks, registers, and declares metadata, callback URL and subscriptions;
 * Disconnect unregisters. Every hub method goes through HubCall, a blocking one-shot HTTP POST on
 * a fresh socket. Incoming callbacks are parsed per connection, checked against the private key,
 * answered at once and queued to Handle. Handle loads a local or downloaded FITS file or marks a
 * sky position, then Finish and Reply answer the hub. Sending writes the active image to a
 * temporary folder and announces its file URL.
 */
#include "shell/uSamp.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <cmath>
#include <cstdlib>
#include <memory>

#include "base/Translate.h"
#include "document/uAstroDoc.h"
#include "formats/uFiles.h"
#include "image/ImaColor.h"
#include "options/uQuorvane.h"
#include "shell/fChild.h"
#include "shell/fMain.h"

namespace orlu {

namespace {

// Limits in milliseconds: connecting to the hub, keeping a status note shown, and waiting for a
// hub call's complete answer.
constexpr int kConnectMs = 2000;
constexpr int kNoteMs = 4000;
constexpr int kCallMs = 5000;
// A callback connection that has not sent its request by then is dropped.
constexpr int kRequestMs = 10000;
// Callback connections open at once; more are refused until some end.
constexpr int kMaxConnections = 16;
// Images fetched over http: bounded like the largest image the program opens.
constexpr qint64 kMaxFetchBytes = qint64(30000) * 30000 * 4 * 3 + (1 << 20);

QString Q(const std::string& s) { return QString::fromStdString(s); }
QString TrQ(const char* s) { return Q(Tr(s)); }

// A file name made only of safe characters, from the last part of a URL path.
std::string SafeFileName(const std::string& urlPath) {
  // When the path has no slash, rfind gives npos and npos + 1 wraps to 0, so the whole path is
  // kept; a path ending in a slash yields an empty name.
  std::string last = urlPath.substr(urlPath.rfind('/') + 1);
  const size_t query = last.find_first_of("?#");
  if (query != std::string::npos) last.resize(query);
  std::string decoded;
  // An undecodable escape drops the whole name, which leads to the default name below.
  if (!PercentDecode(last, decoded)) decoded.clear();
  std::string out;
  for (char c : decoded) {
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '-' || c == '_';
    out += safe ? c : '_';
  }
  // An empty or dot-leading result gets a prefix, so the file is neither nameless nor hidden:
  // ".fits" becomes "image.fits" and "" becomes "image".
  if (out.empty() || out.front() == '.') out = "image" + out;
  // The cut at 100 bytes keeps the front of the name, so a long name may lose its extension.
  if (out.size() > 100) out.resize(100);
  return out;
}

}  // namespace

TSampClient::TSampClient(TFormMain& main, QObject* parent) : QObject(parent), Main_(main) {}

// When still registered, destruction makes a blocking unregister call to the hub.
TSampClient::~TSampClient() { Disconnect(); }

// Held for a while against the image's own status texts, which would replace it at once.
void TSampClient::Note(const std::string& text) { Main_.ShowStatus(text, 1, kNoteMs, true); }

bool TSampClient::HubCall(const std::string& method, std::vector<TSampValue> params,
                          TSampValue& result, std::string& error) {
  // A new connection for each call; the caller is blocked for up to kConnectMs to connect plus
  // kCallMs for the answer.
  QTcpSocket socket;
  socket.connectToHost(Q(Hub_.Url.Host), quint16(Hub_.Url.Port));
  if (!socket.waitForConnected(kConnectMs)) {
    error = "the SAMP hub does not answer (" + socket.errorString().toStdString() + ")";
    return false;
  }
  const std::string body = EncodeXmlRpcCall(TXmlRpcCall{method, std::move(params)});
  const std::string request = HttpPost(Hub_.Url.Host, Hub_.Url.Port, Hub_.Url.Path, body);
  socket.write(request.data(), qint64(request.size()));
  QDeadlineTimer deadline(kCallMs);
  std::string buffer;
  THttpMessage response;
  // Reads until the parser reports a complete message; one deadline covers all the waits, so
  // slowly trickling data cannot stretch the call past kCallMs.
  for (;;) {
    if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(int(deadline.remainingTime()))) {
      // The hub may close right after a response that has no length.
      error = socket.state() == QAbstractSocket::ConnectedState ? "the SAMP hub timed out"
                                                                : "the SAMP hub closed the connection";
      return false;
    }
    const QByteArray chunk = socket.readAll();
    buffer.append(chunk.constData(), size_t(chunk.size()));
    // The whole buffer is parsed again after each chunk; the flag is false here and true for the
    // callback requests parsed in OnConnection.
    const THttpParse p = ParseHttpMessage(buffer, false, response, error);
    if (p == THttpParse::Bad) return false;
    if (p == THttpParse::Complete) break;
    if (deadline.hasExpired()) {
      error = "the SAMP hub timed out";
      return false;
    }
  }
  // The status line must pass HttpStatusOk before the body is decoded; both checks fill error when
  // they fail.
  if (!HttpStatusOk(response.StartLine, error)) return false;
  if (!DecodeXmlRpcResponse(response.Body, result, error)) {
    // The method name is put in front so the status note tells which call failed.
    error = method + ": " + error;
    return false;
  }
  return true;
}

bool TSampClient::Connect() {
  // Already registered: no lock file is read and no hub call is made.
  if (Registered()) return true;
  std::string error;
  // The environment values may be null and are handed over as they are; an empty resulting path is
  // treated as no hub.
  const std::string lockPath = SampLockFilePath(std::getenv("SAMP_HUB"), std::getenv("HOME"), error);
  QFile lock(Q(lockPath));
  if (lockPath.empty() || !lock.open(QIODevice::ReadOnly)) {
    // The usual case: a quiet note that the next status text replaces.
    Main_.ShowStatus(Tr("No SAMP hub"), 1, 0, false);
    return false;
  }
  // The read is bounded to four times kSampMaxHeaderBytes plus one byte, so the parser only ever
  // sees that prefix of a large lock file.
  const QByteArray text = lock.read(qint64(kSampMaxHeaderBytes) * 4 + 1);
  if (!ParseSampLockFile(std::string_view(text.constData(), size_t(text.size())), Hub_, error)) {
    Note("SAMP: " + error);
    return false;
  }
  // The server is created once and kept across reconnections; listening on port 0 lets the system
  // pick a free loopback port, which the callback URL below reports.
  if (!Server_) {
    Server_ = new QTcpServer(this);
    connect(Server_, &QTcpServer::newConnection, this, &TSampClient::OnConnection);
  }
  if (!Server_->isListening() && !Server_->listen(QHostAddress::LocalHost, 0)) {
    Note("SAMP: " + Server_->errorString().toStdString());
    return false;
  }
  TSampValue answer;
  // Registration sends the hub secret and yields the private key and ids; on any failure Reg_ is
  // reset so no partial registration remains.
  if (!HubCall("samp.hub.register", {Hub_.Secret}, answer, error) ||
      !ReadRegistration(answer, Reg_, error)) {
    Reg_ = {};
    Note(Tr("No SAMP hub") + ": " + error);
    return false;
  }
  std::string iconUrl;
  // The icon is looked up beside the program folder, and its URL is sent only when that folder is
  // known and the file exists.
  const std::filesystem::path icon = Options().ProgramFolder.parent_path() /
                                     "share/icons/hicolor/128x128/apps/org.tarvix.Orlu.png";
  if (!Options().ProgramFolder.empty() && QFileInfo::exists(Q(icon.string())))
    iconUrl = FileUrl(icon.string());
  const std::string callback =
      "http://127.0.0.1:" + std::to_string(Server_->serverPort()) + "/xmlrpc";
  TSampValue ignored;
  // The three calls run in order and stop at the first failure, which unregisters again so the hub
  // does not keep a half-configured client.
  if (!HubCall("samp.hub.declareMetadata", {Reg_.PrivateKey, SampMetadata(iconUrl)}, ignored, error) ||
      !HubCall("samp.hub.setXmlrpcCallback", {Reg_.PrivateKey, callback}, ignored, error) ||
      !HubCall("samp.hub.declareSubscriptions", {Reg_.PrivateKey, SampSubscriptions()}, ignored, error)) {
    Disconnect();
    Note("SAMP: " + error);
    return false;
  }
  Note(Tr("Registered with the SAMP hub"));
  return true;
}

void TSampClient::Disconnect() {
  // Without a registration there is nothing to tell the hub; an error from unregister is ignored
  // and the registration is dropped either way.
  if (!Registered()) return;
  TSampValue ignored;
  std::string error;
  HubCall("samp.hub.unregister", {Reg_.PrivateKey}, ignored, error);
  Reg_ = {};
}

// ============================================================================ callbacks

void TSampClient::OnConnection() {
  // Drains every pending connection. Beyond kMaxConnections, sockets are aborted at once, and the
  // counter falls when each accepted socket is destroyed, however it ended.
  while (QTcpSocket* socket = Server_->nextPendingConnection()) {
    if (Connections_ >= kMaxConnections) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    ++Connections_;
    connect(socket, &QObject::destroyed, this, [this] { --Connections_; });
    // Held by the readyRead lambda, so a partial request survives between signals and goes away
    // with the connection.
    auto buffer = std::make_shared<std::string>();
    // A connection still open after kRequestMs is aborted; the single-shot is bound to the socket,
    // so it is dropped if the socket is deleted first.
    QTimer::singleShot(kRequestMs, socket, [socket] { socket->abort(); });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
      const QByteArray chunk = socket->readAll();
      buffer->append(chunk.constData(), size_t(chunk.size()));
      THttpMessage request;
      std::string error;
      // A complete request clears the buffer before it is handled; a malformed one gets a 400
      // answer and the connection is closed.
      switch (ParseHttpMessage(*buffer, true, request, error)) {
        case THttpParse::Incomplete:
          return;
        case THttpParse::Bad: {
          const QByteArray bad = "HTTP/1.0 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
          socket->write(bad);
          socket->disconnectFromHost();
          return;
        }
        case THttpParse::Complete:
          buffer->clear();
          OnRequest(socket, request.Body);
          return;
      }
    });
  }
}

// Every callback gets an HTTP answer. A fault is sent when the call cannot be decoded or its first
// parameter is not this client's private key; the known client methods with the expected arguments
// get an empty success.
void TSampClient::OnRequest(QTcpSocket* socket, const std::string& body) {
  TXmlRpcCall call;
  std::string error;
  std::string answer;
  if (!DecodeXmlRpcCall(body, call, error)) {
    answer = EncodeXmlRpcFault(1, error);
  } else if (call.Params.empty() || !call.Params[0].IsString() || !Registered() ||
             call.Params[0].Str != Reg_.PrivateKey) {
    answer = EncodeXmlRpcFault(1, "not addressed to this client");
  } else if (call.Method == "samp.client.receiveNotification" && call.Params.size() == 3 &&
             call.Params[1].IsString()) {
    const std::string sender = call.Params[1].Str;
    const TSampValue message = call.Params[2];
    answer = EncodeXmlRpcResponse(TSampValue(""));
    // After the answer has gone: the handler may call the hub, which waits for it.
    QMetaObject::invokeMethod(this, [this, sender, message] { Handle(sender, "", message); },
                              Qt::QueuedConnection);
  } else if (call.Method == "samp.client.receiveCall" && call.Params.size() == 4 &&
             call.Params[1].IsString() && call.Params[2].IsString() && !call.Params[2].Str.empty()) {
    const std::string sender = call.Params[1].Str;
    const std::string msgId = call.Params[2].Str;
    const TSampValue message = call.Params[3];
    // Queued like a notification, but with the message id, so Reply can answer the hub once the
    // work is done.
    answer = EncodeXmlRpcResponse(TSampValue(""));
    QMetaObject::invokeMethod(this, [this, sender, msgId, message] { Handle(sender, msgId, message); },
                              Qt::QueuedConnection);
  } else if (call.Method == "samp.client.receiveResponse") {
    // Answers to calls this client made are acknowledged and otherwise ignored.
    answer = EncodeXmlRpcResponse(TSampValue(""));
  } else {
    answer = EncodeXmlRpcFault(1, "unknown method or arguments: " + call.Method);
  }
  const std::string http = HttpOkResponse(answer);
  socket->write(http.data(), qint64(http.size()));
  // The connection is closed after one answer, so each connection carries a single call.
  socket->disconnectFromHost();
}

void TSampClient::Reply(const std::string& msgId, const TSampValue& response) {
  // There is nothing to answer for a notification (empty id) or once the registration is gone.
  if (msgId.empty() || !Registered()) return;
  TSampValue ignored;
  std::string error;
  if (!HubCall("samp.hub.reply", {Reg_.PrivateKey, msgId, response}, ignored, error))
    Note("SAMP: " + error);
}

// An error wins over the note: it is shown and sent back as a SAMP error; otherwise the optional
// note is shown and success is replied.
void TSampClient::Finish(const std::string& msgId, const std::string& error, const std::string& note) {
  if (!error.empty()) {
    Note("SAMP: " + error);
    Reply(msgId, SampError(error));
    return;
  }
  if (!note.empty()) Note(note);
  Reply(msgId, SampOk());
}

void TSampClient::Handle(const std::string& sender, const std::string& msgId, const TSampValue& message) {
  // Each branch replies except hub shutdown and the two loads, whose reply comes from OpenLocal
  // or, for HTTP, when the download finishes.
  const TSampAction a = ClassifySampMessage(message);
  switch (a.Kind) {
    case TSampActionKind::Invalid:
      Finish(msgId, a.Error, "");
      return;
    case TSampActionKind::Ping:
    case TSampActionKind::Ignore:
      Reply(msgId, SampOk());
      return;
    case TSampActionKind::HubShutdown:
      // The hub is gone: nothing to unregister from.
      Reg_ = {};
      Note(Tr("The SAMP hub has shut down"));
      return;
    case TSampActionKind::LoadFile:
      OpenLocal(a.Path, msgId, false);
      return;
    case TSampActionKind::LoadHttp:
      FetchHttp(a.Url, msgId);
      return;
    case TSampActionKind::PointAt: {
      const std::string error = PointAt(a.Ra, a.Dec);
      Finish(msgId, error, error.empty() ? "SAMP: " + Tr("position marked") : "");
      return;
    }
  }
}

void TSampClient::OpenLocal(const std::string& path, const std::string& msgId, bool fetched) {
  const QFileInfo info(Q(path));
  // Each check returns through Finish with its own text, so the sender learns why the file was
  // refused; only the first 80 bytes are read for the FITS test before the full open.
  if (!info.exists()) return Finish(msgId, Tr("Cannot find file") + ": " + path, "");
  if (!info.isFile()) return Finish(msgId, Tr("Not a file") + ": " + path, "");
  QFile f(Q(path));
  if (!f.open(QIODevice::ReadOnly)) return Finish(msgId, Tr("Cannot read file") + ": " + path, "");
  const QByteArray head = f.read(80);
  f.close();
  if (!LooksLikeFits(std::string_view(head.constData(), size_t(head.size()))))
    return Finish(msgId, Tr("Not a FITS file") + ": " + path, "");
  std::string error;
  std::unique_ptr<TAstroDocument> doc = TAstroDocument::OpenFile(path, 0, &error);
  // OpenFile's own error text is preferred; a generic one is used when it left error empty.
  if (!doc) return Finish(msgId, error.empty() ? Tr("Cannot open file") + ": " + path : error, "");
  const std::string name = doc->FileNamePart();
  TFormChild* child = Main_.ShowDocument(std::move(doc), 0, Options().File.Autozoom);
  // A null window from ShowDocument is reported as out of memory.
  if (!child) return Finish(msgId, Tr("Out of memory"), "");
  if (fetched) {
    // The copy lies in a folder removed at exit: without a folder in its name, "Save" asks
    // where to keep the image instead of writing it there.
    child->Document().SetFileName(name);
    child->UpdateCaption();
  }
  Finish(msgId, "", "SAMP: " + Tr("opened") + " " + (fetched ? name : path));
}

void TSampClient::FetchHttp(const THttpUrl& url, const std::string& msgId) {
  // The network manager and the temporary folder are created on first use and reused; the
  // temporary folder is removed together with the client.
  if (!Net_) {
    Net_ = new QNetworkAccessManager(this);
    // This host's own server: never through a proxy.
    Net_->setProxy(QNetworkProxy::NoProxy);
  }
  if (!TempDir_) TempDir_ = std::make_unique<QTemporaryDir>();
  // Each download gets its own numbered subfolder, so two fetches with the same file name do not
  // collide; Serial_ is shared with SendActiveImage.
  const QString folder = TempDir_->filePath(QString::number(++Serial_));
  if (!TempDir_->isValid() || !QDir().mkpath(folder))
    return Finish(msgId, Tr("Cannot write file to disk"), "");
  const QString target = QDir(folder).filePath(Q(SafeFileName(url.Path)));
  auto file = std::make_shared<QFile>(target);
  if (!file->open(QIODevice::WriteOnly)) return Finish(msgId, Tr("Cannot write file to disk"), "");
  // A host containing a colon is an IPv6 address and must be bracketed in the URL.
  const bool v6 = url.Host.find(':') != std::string::npos;
  QNetworkRequest request(QUrl(Q("http://" + (v6 ? "[" + url.Host + "]" : url.Host) + ":" +
                                 std::to_string(url.Port) + url.Path)));
  // A redirection could lead to another host: it is not followed.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  // The transfer is aborted after 30 seconds without data.
  request.setTransferTimeout(30000);
  QNetworkReply* reply = Net_->get(request);
  auto tooLarge = std::make_shared<bool>(false);
  // Data is written as it arrives; the first chunk that would push the file past kMaxFetchBytes
  // marks the fetch as too large and aborts it instead of being written.
  connect(reply, &QNetworkReply::readyRead, this, [reply, file, tooLarge] {
    const QByteArray chunk = reply->readAll();
    if (file->size() + chunk.size() > kMaxFetchBytes) {
      *tooLarge = true;
      reply->abort();
      return;
    }
    file->write(chunk);
  });
  // The address in the form used in messages to the user.
  const std::string shown = "http://" + url.Host + ":" + std::to_string(url.Port) + url.Path;
  connect(reply, &QNetworkReply::finished, this, [this, reply, file, tooLarge, msgId, shown] {
    reply->deleteLater();
    // Remaining data is written only on success; the file is closed before OpenLocal reopens it by
    // name.
    if (!*tooLarge && reply->error() == QNetworkReply::NoError) file->write(reply->readAll());
    file->close();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (*tooLarge) return Finish(msgId, Tr("The image is too large") + ": " + shown, "");
    // The server's status says most; without one (no server, cut off) the network error.
    if (status != 0 && status != 200)
      return Finish(msgId, Tr("Cannot read file") + ": " + shown + " (HTTP " + std::to_string(status) + ")", "");
    // Reached with status 0 or 200: a network error, or no status at all, ends here with Qt's
    // error text.
    if (reply->error() != QNetworkReply::NoError || status != 200)
      return Finish(msgId, Tr("Cannot read file") + ": " + shown + " (" +
                               reply->errorString().toStdString() + ")", "");
    // The downloaded copy opens like a local file, with fetched set so its name loses the folder.
    OpenLocal(file->fileName().toStdString(), msgId, true);
  });
}

// Returns an empty string on success, else the reason. The position must round to a pixel inside
// the image: with width 100, x from -0.5 up to but not including 99.5 is accepted and rounds to 0
// to 99.
std::string TSampClient::PointAt(double ra, double dec) {
  TFormChild* child = Main_.ActiveChild();
  if (!child) return Tr("No image is open");
  TAstroDocument& doc = child->Document();
  const TAImage& image = doc.Image();
  if (!image.HasWcs) return Tr("The active image has no astrometric solution");
  double x = 0, y = 0;
  if (!image.Wcs.SkyToPixelDeg(ra, dec, x, y) || !std::isfinite(x) || !std::isfinite(y) ||
      x < -0.5 || y < -0.5 || x >= doc.Width() - 0.5 || y >= doc.Height() - 0.5)
    return Tr("The position lies outside the active image");
  const auto px = int32_t(std::nearbyint(x));
  const auto py = int32_t(std::nearbyint(y));
  child->Panel()->CentreOn(px, py);
  // Earlier marks are cleared so only this position is marked before the views repaint.
  doc.ClearPoints();
  doc.MarkPoint(px, py);
  doc.RefreshViews();
  return {};
}

// ============================================================================ sending

std::vector<std::pair<std::string, std::string>> TSampClient::ImageClients() {
  // Empty when unregistered, when the hub call fails, or when the hub answers with something other
  // than a map; the map's keys are client ids.
  std::vector<std::pair<std::string, std::string>> out;
  if (!Registered()) return out;
  TSampValue clients;
  std::string error;
  if (!HubCall("samp.hub.getSubscribedClients", {Reg_.PrivateKey, "image.load.fits"}, clients, error) ||
      !clients.IsMap())
    return out;
  for (const auto& [id, subscription] : clients.Map) {
    // This client itself is skipped. Each remaining client costs one more hub call, and its name
    // falls back to its id when the metadata has no name.
    if (id == Reg_.SelfId) continue;
    TSampValue meta;
    std::string name = id;
    if (HubCall("samp.hub.getMetadata", {Reg_.PrivateKey, id}, meta, error) &&
        !meta.StringAt("samp.name").empty())
      name = meta.StringAt("samp.name");
    out.emplace_back(id, name);
  }
  return out;
}

bool TSampClient::SendActiveImage(const std::string& recipientId, std::string& error) {
  TFormChild* child = Main_.ActiveChild();
  // Each early exit sets error and returns false through a comma expression.
  if (!child) return error = Tr("No image is open"), false;
  if (!Registered()) return error = Tr("No SAMP hub"), false;
  if (!TempDir_) TempDir_ = std::make_unique<QTemporaryDir>();
  const QString folder = TempDir_->filePath(QString::number(++Serial_));
  if (!TempDir_->isValid() || !QDir().mkpath(folder)) return error = Tr("Cannot write file to disk"), false;
  TAstroDocument& doc = child->Document();
  const std::string path = QDir(folder).filePath(Q(doc.SuggestedFileName(".fits"))).toStdString();
  // The image as it is, header included; the document keeps its name and state.
  const TSaveResult r = SaveImageFile(doc.Image(), path, TWriterKind::FitsData, false, Options());
  // The copy goes to a fresh numbered folder, so repeated sends do not overwrite an earlier file.
  if (r.Status != TSaveStatus::Written)
    return error = r.Message.empty() ? Tr("Cannot write file to disk") : r.Message, false;
  const TSampValue message = ImageLoadMessage(FileUrl(path), doc.FileNamePart());
  TSampValue ignored;
  // An empty recipient id broadcasts through notifyAll; otherwise only that client is notified.
  const bool sent = recipientId.empty()
                        ? HubCall("samp.hub.notifyAll", {Reg_.PrivateKey, message}, ignored, error)
                        : HubCall("samp.hub.notify", {Reg_.PrivateKey, recipientId, message}, ignored, error);
  if (sent) Note("SAMP: " + Tr("image sent"));
  return sent;
}

void TSampClient::AttachMenu(QMenu* fileMenu) {
  auto* menu = new QMenu(TrQ("Send image to"), fileMenu);
  menu->menuAction()->setObjectName("SendImageTo1");
  // Before the separator above Exit.
  QAction* before = nullptr;
  // The last separator of the File menu is the insertion point; without one, before stays null and
  // the submenu is appended at the end.
  for (QAction* a : fileMenu->actions())
    if (a->isSeparator()) before = a;
  fileMenu->insertMenu(before, menu);
  Main_.AddImageAction(menu->menuAction());
  // The entries are rebuilt each time the menu opens, so the client list is current.
  connect(menu, &QMenu::aboutToShow, this, [this, menu] { FillMenu(menu); });
}

void TSampClient::FillMenu(QMenu* menu) {
  menu->clear();
  // A hub started after the program is found here.
  if (!Registered()) Connect();
  if (!Registered()) {
    menu->addAction(TrQ("No SAMP hub"))->setEnabled(false);
    return;
  }
  // ImageClients makes blocking hub calls while the menu is about to show.
  const auto clients = ImageClients();
  if (clients.empty()) {
    menu->addAction(TrQ("No client takes images"))->setEnabled(false);
    return;
  }
  const auto send = [this](const std::string& id) {
    std::string error;
    if (!SendActiveImage(id, error)) Main_.ShowMessage(TMessageKind::Error, Tr("Send image to"), error);
  };
  for (const auto& [id, name] : clients)
    connect(menu->addAction(Q(name)), &QAction::triggered, this, [send, id = id] { send(id); });
  menu->addSeparator();
  // The empty id selects the broadcast in SendActiveImage.
  connect(menu->addAction(TrQ("All clients")), &QAction::triggered, this, [send] { send(""); });
}

}  // namespace orlu
