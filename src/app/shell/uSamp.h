// The viewer as a SAMP client (standard profile): registers with a running hub, answers the
// messages it serves through the normal opening path and the active image window, and sends
// the active image to other clients. The protocol rules live in logic/SampProtocol; this is
// the transport (a small XML-RPC server for the hub's callbacks, calls to the hub) and the
// link to the windows.
#pragma once

#include <QObject>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "logic/SampProtocol.h"

class QMenu;
class QNetworkAccessManager;
class QTcpServer;
class QTcpSocket;

namespace orlu {

class TFormMain;

class TSampClient : public QObject {
  Q_OBJECT

 public:
  explicit TSampClient(TFormMain& main, QObject* parent = nullptr);
  // Unregisters.
  ~TSampClient() override;

  // Looks for a hub and registers; without one a quiet note in the status line. True when
  // registered.
  bool Connect();
  // Unregisters from the hub (nothing without a registration).
  void Disconnect();
  bool Registered() const { return !Reg_.PrivateKey.empty(); }
  // The registered clients that take images: (id, name).
  std::vector<std::pair<std::string, std::string>> ImageClients();
  // Sends the active image as a temporary FITS file with its header to one client (all of
  // them for an empty id); false with the reason in error.
  bool SendActiveImage(const std::string& recipientId, std::string& error);
  // The "Send image to" submenu of the File menu, filled when it opens.
  void AttachMenu(QMenu* fileMenu);

 private:
  bool HubCall(const std::string& method, std::vector<TSampValue> params, TSampValue& result,
               std::string& error);
  void OnConnection();
  void OnRequest(QTcpSocket* socket, const std::string& body);
  // Runs a received message; for a call (msgId not empty) the response goes to the hub.
  void Handle(const std::string& sender, const std::string& msgId, const TSampValue& message);
  void Reply(const std::string& msgId, const TSampValue& response);
  void Finish(const std::string& msgId, const std::string& error, const std::string& note);
  // fetched: a copy from a web server, kept in the temporary folder.
  void OpenLocal(const std::string& path, const std::string& msgId, bool fetched);
  void FetchHttp(const THttpUrl& url, const std::string& msgId);
  std::string PointAt(double ra, double dec);
  void Note(const std::string& text);
  void FillMenu(QMenu* menu);

  TFormMain& Main_;
  TSampHubInfo Hub_;
  TSampRegistration Reg_;
  QTcpServer* Server_ = nullptr;
  QNetworkAccessManager* Net_ = nullptr;
  std::unique_ptr<QTemporaryDir> TempDir_;  // images sent and fetched
  int Serial_ = 0;
  int Connections_ = 0;  // callback connections open
};

}  // namespace orlu
