/*
 * Stores photos, logs and comments in batch folders while offline, then moves them to the service
 * and deletes them locally once confirmed. sendBatch loads a batch's files into m_files, and
 * processQueue asks the service about the front entry. updateFile records the answer, and
 * handle_upload sends one chunk per call until the digests settle the file. finishUpload then
 * deletes it and uploadNextFile goes on, asking for the batch's e-mail when its last file leaves;
 * handle_email_batch deletes the folder. m_files, m_uploadRequest, m_uploading and m_sendingBatch
 * are shared by these steps and rely on one queue request at a time. A failure empties the queue,
 * in part or whole, but leaves the unsent files on disk.
 */
#include "WebClient.h"

#include "BatchRequests.h"
#include "FileOps.h"
#include "Helpers.h"
#include "PatientCode.h"
#include "ZenLog.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <span>
#include <system_error>

namespace fs = std::filesystem;
namespace fileops = platform::fileops;

namespace {

// The most of a file one PUT carries.
constexpr std::uint32_t kChunkSize = 10000;
// A batch left unmodified for longer than 90 days is deleted at start-up.
constexpr std::int64_t kBatchLifetimeSeconds = 7776000;

constexpr char kComments[] = "comments.txt";
// The three markers carry no extension because writeOfflineInformation appends ".txt", whereas
// kComments is a full name, written directly by saveTextFile.
constexpr char kEmailMarker[] = "emails";
constexpr char kWhiteboardMarker[] = "whiteboard";
constexpr char kLogMarker[] = "logs";

// Sidecars and markers are left out: "1700000000000.jpg.txt" ends in ".txt", so it is not uploaded
// itself, and its text travels in the photo's request address. The match is case-sensitive.
bool isSentAsFile(const std::string& name) {
  return name == kComments || name.ends_with(".log") || name.ends_with(".jpg");
}

// Removes a file that the service holds, then its sidecar.
void deleteSentFile(const std::string& path) {
  fileops::FileError error;
  // A failed removal is only logged here, but the file still in the folder makes keptEntry hold
  // back the batch's e-mail and deletion.
  if (!fileops::removeItem(path, &error)) {
    ZENLOG(ZEN_LOG_ERROR, "Unable to remove %s: %s", path.c_str(), error.reason.c_str());
  }
  // Comments and logs are written without a sidecar, so its absence is normal and not an error.
  if (fileops::exists(path + ".txt") && !fileops::removeItem(path + ".txt", &error)) {
    ZENLOG(ZEN_LOG_ERROR, "Unable to remove %s.txt: %s", path.c_str(), error.reason.c_str());
  }
}

}  // namespace

void WebClient::setWallClock(std::function<std::chrono::system_clock::time_point()> clock) {
  // An empty function would throw when freeName calls it, so it is replaced by the system clock.
  m_wallClock = clock ? std::move(clock) : [] { return std::chrono::system_clock::now(); };
}

// The current batch's folder may not be made yet: its name is taken all the same.
bool WebClient::createBatch() { return useBatch(freeName(m_batchDirectory, "", m_currentBatch)); }

bool WebClient::useBatch(const std::string& name) {
  if (!isBatch(name)) return false;
  // Must run before the switch, since it reads m_currentBatch. Its result is ignored: a batch that
  // can't go now stays on disk for uploadAllBatches.
  sendCurrentBatch();
  m_currentBatch = name;
  m_currentBatchDirectory = batchPath(name);
  return true;
}

// Neither sends nor deletes anything: the folder stays on disk, and the next photo or comment
// opens a new batch through openCurrentBatch.
void WebClient::resetBatch() {
  m_currentBatch.reset();
  m_currentBatchDirectory.reset();
  PatientCode::resetCode();
}

bool WebClient::addPhotoToCurrentBatch(const std::vector<uint8_t>& jpeg) {
  if (!openCurrentBatch()) return false;
  const std::string path =
      (fs::path(*m_currentBatchDirectory) / freeName(*m_currentBatchDirectory, ".jpg")).string();
  // The sidecar goes first, so that a photo in the folder is not waiting for its position when the
  // batch is queued. Its failure doesn't stop the photo, whose own write decides the result.
  writeOfflineInformation(path, false);
  return saveBinaryFile(path, jpeg);
}

bool WebClient::addCommentsToCurrentBatch(const std::string& text) {
  // Succeeds before openCurrentBatch, so that an empty comment doesn't create a folder.
  if (text.empty()) return true;
  if (!openCurrentBatch()) return false;
  return saveTextFile((fs::path(*m_currentBatchDirectory) / kComments).string(), text);
}

bool WebClient::addTypeTextFileToCurrentBatch() {
  // Without a current batch there is nothing to mark, which counts as success.
  if (!m_currentBatchDirectory) return true;
  if (!openCurrentBatch()) return false;
  const char* const marker = mustSendEmail() ? kEmailMarker : kWhiteboardMarker;
  return writeOfflineInformation((fs::path(*m_currentBatchDirectory) / marker).string(), true);
}

// A known address or this one server value forces e-mail even with the whiteboard option on. With
// neither, the option decides: on gives false, off gives true. An unset server compares unequal.
bool WebClient::mustSendEmail() const {
  if (m_emailServer == "brevalo") return true;
  if (m_emails && !m_emails->empty()) return true;
  return !m_offlineUseWhiteboard;
}

bool WebClient::addLogToCurrentBatch(const std::string& path) {
  if (!openCurrentBatch()) return false;
  // The file name is kept, and it must end in ".log" for isSentAsFile to pick it up later.
  const std::string target = (fs::path(*m_currentBatchDirectory) / fs::path(path).filename()).string();
  if (!fileops::copyFile(path, target)) {
    ZENLOG(ZEN_LOG_ERROR, "Unable to copy %s to %s", path.c_str(), target.c_str());
    return false;
  }
  return true;
}

void WebClient::uploadLogs() {
  const std::optional<std::vector<std::string>> logs = listLogFiles();
  if (!logs) return;
  for (const std::string& log : *logs) addLogToCurrentBatch(log);
  if (m_currentBatchDirectory) {
    // Written before sending because mayEmail looks for "logs.txt": it lets a batch go that has no
    // e-mail recipient.
    writeOfflineInformation((fs::path(*m_currentBatchDirectory) / kLogMarker).string(), false);
  }
  sendCurrentBatch();
}

bool WebClient::deleteBatch(const std::string& name) {
  // An empty name would make batchPath yield the batch root itself, and the removal would take
  // every batch.
  if (name.empty() || !isBatch(name)) return false;
  ZENLOG(ZEN_LOG_INFO, "Deleting batch %s...", name.c_str());
  fileops::FileError error;
  if (!fileops::removeItem(batchPath(name), &error)) {
    ZENLOG(ZEN_LOG_ERROR, "Unable to remove batch %s: %s", name.c_str(), error.reason.c_str());
    return false;
  }
  return true;
}

// Entries that are no batch are refused by deleteBatch and stay; the result is true regardless.
// The current batch's folder goes too, but its name remains current and openCurrentBatch makes the
// folder again.
bool WebClient::deleteAllBatches() {
  for (const std::string& name : fileops::listFolder(m_batchDirectory).value_or(std::vector<std::string>())) {
    deleteBatch(name);
  }
  return true;
}

bool WebClient::deleteAllObsoleteBatches() {
  // Comes first so that the previous batch is offered for sending and is no longer current when
  // old folders are deleted.
  createBatch();
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(m_wallClock().time_since_epoch()).count();
  for (const std::string& name : fileops::listFolder(m_batchDirectory).value_or(std::vector<std::string>())) {
    // A batch exactly 7776000 seconds old is kept; one second more and it goes. Adding or removing
    // an entry renews a folder's modification time, so the age counts from the last such change.
    if (now - getFileModificationTime(batchPath(name)) > kBatchLifetimeSeconds) deleteBatch(name);
  }
  return true;
}

// The suffix is added to the whole name: "emails" becomes "emails.txt" and "1.jpg" becomes
// "1.jpg.txt". The file is written even when there is neither location nor address, and is then
// empty.
bool WebClient::writeOfflineInformation(const std::string& path, bool withEmail) {
  std::string text = locationParameter(m_gps->lastLocation());
  if (withEmail) text += emailParameter();
  return saveTextFile(path + ".txt", text);
}

// A missing or unreadable file reads as empty text, so callers can't tell it from an empty one.
std::string WebClient::readOfflineInformation(const std::string& path) const {
  return fileops::readFile(path + ".txt").value_or("");
}

bool WebClient::saveBinaryFile(const std::string& path, const std::vector<uint8_t>& data) {
  if (path.empty()) return false;
  fileops::FileError error;
  if (fileops::writeFileAtomically(path, data, 0644, &error)) return true;
  ZENLOG(ZEN_LOG_ERROR, "Unable to write %s: %s", path.c_str(), error.reason.c_str());
  return false;
}

bool WebClient::saveTextFile(const std::string& path, const std::string& text) {
  if (path.empty()) return false;
  fileops::FileError error;
  if (fileops::writeTextAtomically(path, text, 0644, &error)) return true;
  ZENLOG(ZEN_LOG_ERROR, "Unable to write %s: %s", path.c_str(), error.reason.c_str());
  return false;
}

bool WebClient::sendCurrentBatch() {
  if (!m_currentBatch || !sendBatch(*m_currentBatch)) return false;
  startUploads();
  return true;
}

bool WebClient::sendBatch(const std::string& name) {
  if (name.empty() || !m_connected || !isBatch(name)) return false;
  if (!m_uploadUrl) {
    ZENLOG(ZEN_LOG_INFO, "No upload address, batch %s kept", name.c_str());
    return false;
  }
  // Queuing a batch twice would upload its files twice and count them twice in batchTotal.
  if (std::any_of(m_files.begin(), m_files.end(), [&](const FileUpload& file) { return file.batch == name; })) {
    ZENLOG(ZEN_LOG_INFO, "Batch %s is already queued", name.c_str());
    return false;
  }
  const std::string folder = batchPath(name);
  if (!mayEmail(name, false)) return false;

  const auto names = fileops::listFolder(folder);
  if (!names || names->empty()) {
    ZENLOG(ZEN_LOG_WARNING, "No files for batch %s", name.c_str());
    deleteBatch(name);
    return false;
  }
  // Comments alone don't justify sending: a folder with just "comments.txt" and "emails.txt" is
  // deleted, unless it holds an entry that is no regular file.
  if (std::none_of(names->begin(), names->end(),
                   [](const std::string& entry) { return entry.ends_with(".log") || entry.ends_with(".jpg"); })) {
    ZENLOG(ZEN_LOG_WARNING, "No file to send in batch %s, deleting it...", name.c_str());
    if (!keptEntry(name, false)) deleteBatch(name);
    return false;
  }
  // All files of a batch are appended in one go, so they stand together in the queue.
  // uploadNextFile depends on this to recognise the last one.
  for (const std::string& entry : *names) {
    if (isSentAsFile(entry)) addFileToQueue((fs::path(folder) / entry).string(), name);
  }
  // Needs every file of the batch queued, as it sums their lengths.
  updateBatchCommands(name);
  return true;
}

bool WebClient::uploadAllBatches() {
  // m_sendingBatch blocks a second pass until the queue has run empty or was stopped.
  if (!m_uploadUrl || m_uploadUrl->empty() || m_sendingBatch) return false;
  m_sendingBatch = true;
  for (const std::string& name : fileops::listFolder(m_batchDirectory).value_or(std::vector<std::string>())) {
    sendBatch(name);
  }
  // Called even when nothing was queued: processQueue then finds an empty queue and clears
  // m_sendingBatch, without which later passes would be refused.
  startUploads();
  return true;
}

// An accepted address, even an unchanged one, triggers a pass over all stored batches; a refused
// one leaves the previous address in use.
void WebClient::handle_url(const platform::JsonReader& reply) {
  const std::optional<std::string> upload = reply.text("upload");
  if (upload && takeUploadUrl(*upload)) uploadAllBatches();
}

// Takes the front file one step further. A file of 25000 bytes starting at offset 0 goes out as
// 10000, 10000 and 5000; the call after the third finds offset 25000 and compares digests. A null
// reply, or one without "md5", goes straight to the offset checks.
void WebClient::handle_upload(const platform::JsonReader* reply) {
  if (m_files.empty()) {
    ZENLOG(ZEN_LOG_ERROR, "No files in queue when calling handle_upload. This shouldn't happen!");
    return;
  }
  FileUpload& file = m_files.front();
  if (reply) {
    if (const std::optional<std::string> digest = reply->text("md5")) {
      file.replyDigest = *digest;
      // The offset was advanced when the chunk was sent, so reaching the length means the last
      // chunk has been answered. A digest that comes earlier is stored and the upload continues.
      if (file.offset >= file.length) {
        if (file.replyDigest == file.localDigest) {
          ZENLOG(ZEN_LOG_INFO, "Same md5, deleting file from cache");
          finishUpload();
        } else {
          ZENLOG(ZEN_LOG_ERROR, "Wrong md5");
          failBatch(file.batch);
        }
        // finishUpload and failBatch remove the entry that `file` refers to, so it must not be
        // touched after them.
        return;
      }
    }
  }
  // With files of 30000 and 10000 bytes, the second at offset 5000 gives (30000 + 5000) / 40000 =
  // 0.875. The total is not zero, because addFileToQueue refuses empty files.
  on_progressUpdate(static_cast<float>(file.batchBytesBefore + file.offset) / static_cast<float>(file.batchTotal));
  if (file.offset == file.length) {
    if (file.localDigest == file.headerDigest) {
      ZENLOG(ZEN_LOG_ERROR, "File is already uploaded, deleting it");
      finishUpload();
    } else {
      // The service holds as much as the file, but not the same bytes, or never confirmed them.
      ZENLOG(ZEN_LOG_ERROR, "File %s sent whole without a matching digest", file.path.c_str());
      failBatch(file.batch);
    }
    return;
  }
  // Must precede the subtraction below, which is unsigned and would wrap to a huge number.
  if (file.length < file.offset) {
    ZENLOG(ZEN_LOG_ERROR, "Trying to upload a file smaller than destination. It shouldn't happen!");
    failBatch(file.batch);
    return;
  }
  const std::uint32_t chunk = std::min(file.length - file.offset, kChunkSize);
  const auto request = requestSend(file.requestAddress);
  m_uploadRequest = request;
  request->startPut(file.data.substr(file.offset, chunk), file.offset, file.length);
  // Advanced only after startPut was given the old offset as the chunk's start. It counts bytes
  // sent, not confirmed; a later run starts again from the size passed to updateFile.
  file.offset += chunk;
}

// The name comes from the reply. keptEntry lets a malformed one through, and deleteBatch then
// refuses it.
void WebClient::handle_email_batch(const platform::JsonReader& reply) {
  const std::optional<std::string> batch = reply.text("batch");
  // Files added since the e-mail was asked for, or planted, stay with their batch.
  if (batch && !keptEntry(*batch, true)) deleteBatch(*batch);
}

// Must run before handle_upload, which resumes from this offset and compares this digest. A
// negative size counts as 0, so the file is sent from its start.
void WebClient::updateFile(const std::optional<std::string>& digest, std::int32_t size) {
  if (!digest || m_files.empty()) return;
  m_files.front().headerDigest = *digest;
  m_files.front().offset = static_cast<std::uint32_t>(std::max(size, 0));
}

void WebClient::on_progressBegin() {
  // Captures the weak delegate rather than the client, so the posted work stays valid if either
  // goes first. The delegate set at posting time is the one told.
  platform::mainLoop().post([delegate = m_progressDelegate] {
    if (const auto progress = delegate.lock()) progress->progressBegin();
  });
}

void WebClient::on_progressUpdate(float value) {
  platform::mainLoop().post([delegate = m_progressDelegate, value] {
    if (const auto progress = delegate.lock()) progress->progressUpdate(value);
  });
}

void WebClient::on_progressEnd() {
  platform::mainLoop().post([delegate = m_progressDelegate] {
    if (const auto progress = delegate.lock()) progress->progressEnd();
  });
}

bool WebClient::addFileToQueue(const std::string& path, const std::string& batch) {
  if (path.empty()) return false;
  fileops::FileError error;
  // Regular files only, and never through a link: what is uploaded and then deleted is the batch's own file.
  // Offsets and ranges of an upload are 32-bit.
  std::optional<std::string> data = fileops::readRegularFile(path, std::numeric_limits<std::uint32_t>::max(), &error);
  // The unread file stays in the folder, so keptEntry later holds back the batch's e-mail.
  if (!data) {
    ZENLOG(ZEN_LOG_ERROR, "Unable to upload %s, left in place: %s", path.c_str(), error.reason.c_str());
    return false;
  }
  // An empty file is removed rather than skipped, since a leftover would keep the batch on the
  // device.
  if (data->empty()) {
    ZENLOG(ZEN_LOG_ERROR, "File %s is empty, deleting it", path.c_str());
    if (!fileops::removeItem(path, &error)) {
      ZENLOG(ZEN_LOG_ERROR, "Unable to remove %s: %s", path.c_str(), error.reason.c_str());
    }
    return false;
  }
  FileUpload file;
  file.length = static_cast<std::uint32_t>(data->size());
  file.data = std::move(*data);
  file.localDigest = md5Hex(std::span(reinterpret_cast<const uint8_t*>(file.data.data()), file.data.size()));
  file.fileName = fs::path(path).filename().string();
  file.path = path;
  file.batch = batch;
  // The address is fixed at queuing: a later change of upload address or login doesn't reach files
  // already in the queue.
  const std::optional<std::string> address =
      BatchRequests::uploadAddress(m_uploadUrl.value_or(""), batch, file.fileName, m_login.value_or(""),
                                   file.localDigest, readOfflineInformation(path));
  if (!address) return false;
  file.requestAddress = *address;
  m_files.push_back(std::move(file));
  return true;
}

// Two passes, as the total is known only after the first. Files of 30000 and 10000 bytes get 0 and
// 30000 bytes before them, and both a total of 40000.
void WebClient::updateBatchCommands(const std::string& batch) {
  std::uint32_t sum = 0;
  for (FileUpload& file : m_files) {
    if (file.batch != batch) continue;
    file.batchBytesBefore = sum;
    sum += file.length;
  }
  for (FileUpload& file : m_files) {
    if (file.batch == batch) file.batchTotal = sum;
  }
}

void WebClient::processQueue() {
  if (m_files.empty()) {
    // Posted even if no upload began, for instance when uploadAllBatches found nothing to send, so
    // progressEnd may arrive without progressBegin.
    on_progressEnd();
    m_uploading = false;
    m_sendingBatch = false;
    return;
  }
  // Set once per run, so progressBegin is posted once however many files and batches follow.
  if (!m_uploading) {
    m_uploading = true;
    on_progressBegin();
  }
  const auto request = requestSend(m_files.front().requestAddress);
  // Kept so that startUploads can tell a request is under way and stopUploads can cancel it.
  m_uploadRequest = request;
  request->startHead();
}

void WebClient::finishUpload() {
  if (m_uploadObserver) m_uploadObserver->fileUploaded(m_files.front());
  // Deletion must precede uploadNextFile: for the batch's last file, sendBatchEmail would
  // otherwise find it in the folder and refuse. The observer is told before that, while file and
  // entry still exist.
  deleteSentFile(m_files.front().path);
  uploadNextFile();
}

void WebClient::uploadNextFile() {
  if (!m_uploadUrl || m_files.empty()) return;
  // A copy, because pop_front destroys the entry.
  const std::string batch = m_files.front().batch;
  m_files.pop_front();
  // The batch is complete when the queue is empty or its next file belongs to another batch. The
  // e-mail's outcome is ignored, so the queue goes on either way.
  if (m_files.empty() || m_files.front().batch != batch) sendBatchEmail(batch);
  processQueue();
}

bool WebClient::sendBatchEmail(const std::string& batch) {
  if (batch.empty() || !mayEmail(batch, true) || keptEntry(batch, true)) return false;
  const std::string emails = readOfflineInformation((fs::path(batchPath(batch)) / kEmailMarker).string());
  const std::optional<std::string> address =
      BatchRequests::emailAddress(m_uploadUrl.value_or(""), m_login.value_or(""), batch, emails);
  if (!address) return false;
  // Not recorded in m_uploadRequest, so the next batch starts without waiting for the reply.
  sendGet(*address);
  if (m_uploadObserver) m_uploadObserver->batchEmailed(batch);
  return true;
}

// A recipient in "emails.txt" or the log marker is enough. A whiteboard batch normally has neither
// and stays on the device. `sending` changes only the log level for missing parameters.
bool WebClient::mayEmail(const std::string& batch, bool sending) const {
  const std::string folder = batchPath(batch);
  const std::string emails = readOfflineInformation((fs::path(folder) / kEmailMarker).string());
  const bool hasLogs = fileops::exists(fs::path(folder) / (std::string(kLogMarker) + ".txt"));
  if (emails.empty()) {
    if (sending) {
      ZENLOG(ZEN_LOG_ERROR, "No params for batch %s", batch.c_str());
    } else {
      ZENLOG(ZEN_LOG_INFO, "No emails params for batch %s", batch.c_str());
    }
  } else if (BatchRequests::namesRecipient(emails)) {
    return true;
  } else {
    ZENLOG(ZEN_LOG_WARNING, "Batch %s should be sent by email, but no email found in emails.txt", batch.c_str());
  }
  if (hasLogs) return true;
  ZENLOG(ZEN_LOG_INFO, "Don't send batch %s by email", batch.c_str());
  return false;
}

std::optional<std::string> WebClient::keptEntry(const std::string& batch, bool withFilesToUpload) const {
  // A name that is no batch is refused where it would be deleted.
  if (!BatchRequests::isBatchName(batch)) return std::nullopt;
  const fs::path folder = batchPath(batch);
  for (const std::string& entry : fileops::listFolder(folder).value_or(std::vector<std::string>())) {
    std::error_code ignored;
    // symlink_status doesn't follow links, so a link to a regular file also keeps the batch, as
    // does an entry whose status can't be read.
    if (!fs::is_regular_file(fs::symlink_status(folder / entry, ignored))) {
      ZENLOG(ZEN_LOG_WARNING, "Batch %s kept: %s is no regular file, left in place", batch.c_str(), entry.c_str());
      return entry;
    }
    if (withFilesToUpload && isSentAsFile(entry)) {
      ZENLOG(ZEN_LOG_WARNING, "Batch %s kept: the service has not confirmed %s", batch.c_str(), entry.c_str());
      return entry;
    }
  }
  return std::nullopt;
}

bool WebClient::isQueueRequest(const std::string& address) const {
  return !m_files.empty() && address == m_files.front().requestAddress;
}

void WebClient::stopUploads() {
  // A late reply to the request on its way would act on a queue that is no longer there.
  if (const auto running = m_uploadRequest.lock()) running->cancel();
  if (m_files.empty() && !m_uploading) return;
  ZENLOG(ZEN_LOG_WARNING, "Uploads stopped, %zu files left for a later run", m_files.size());
  // Drops only the copies in memory; the files on disk are queued again by a later sendBatch.
  m_files.clear();
  if (m_uploading) on_progressEnd();
  m_uploading = false;
  m_sendingBatch = false;
}

void WebClient::startUploads() {
  const auto running = m_uploadRequest.lock();
  // States below kFinished count as still running. Files queued meanwhile need no start of their
  // own, as processQueue reaches them when the current ones are done.
  if (running && running->state() < HttpRequestHandler::kFinished) return;
  processQueue();
}

void WebClient::failBatch(std::string batch) {
  ZENLOG(ZEN_LOG_ERROR, "Batch %s not sent, kept for a later run", batch.c_str());
  // Files of the batch confirmed earlier are already gone from the device, so a later run sends
  // just the rest. processQueue then moves on to the next batch.
  std::erase_if(m_files, [&](const FileUpload& file) { return file.batch == batch; });
  processQueue();
}

bool WebClient::takeUploadUrl(const std::string& address) {
  if (!BatchRequests::isUploadUrl(address)) {
    ZENLOG(ZEN_LOG_WARNING, "Upload address refused, https only: %s", loggableAddress(address).c_str());
    return false;
  }
  if (m_uploadUrl != address) ZENLOG(ZEN_LOG_INFO, "Upload address: %s", loggableAddress(address).c_str());
  m_uploadUrl = address;
  return true;
}

bool WebClient::isBatch(const std::string& name) const {
  // The name is checked before a path is built from it. symlink_status then looks at the entry
  // itself, so a link to a folder is refused.
  if (BatchRequests::isBatchName(name)) {
    std::error_code ignored;
    const fs::file_status status = fs::symlink_status(batchPath(name), ignored);
    // A batch already gone is still a name; a link or a file is not a batch folder.
    if (!fs::exists(status) || fs::is_directory(status)) return true;
  }
  ZENLOG(ZEN_LOG_WARNING, "Batch name %s refused", name.c_str());
  return false;
}

std::string WebClient::batchPath(const std::string& name) const { return (fs::path(m_batchDirectory) / name).string(); }

bool WebClient::openCurrentBatch() {
  // createBatch only picks the name; the folder is made below, at the first write.
  if (!m_currentBatchDirectory && !createBatch()) return false;
  fileops::FileError error;
  if (fileops::exists(*m_currentBatchDirectory) || fileops::createFolder(*m_currentBatchDirectory, &error)) return true;
  ZENLOG(ZEN_LOG_ERROR, "Unable to create directory %s: %s (%s)", m_currentBatchDirectory->c_str(),
         error.description.c_str(), error.reason.c_str());
  return false;
}

// If "1700000000000.jpg" exists, the result is "1700000000001.jpg", so two photos in one
// millisecond don't overwrite each other. `taken` covers a current batch whose folder isn't on
// disk yet.
std::string WebClient::freeName(const std::string& folder, const std::string& extension,
                                const std::optional<std::string>& taken) const {
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(m_wallClock().time_since_epoch()).count();
  std::string name = std::to_string(millis) + extension;
  while (name == taken || fileops::exists(fs::path(folder) / name)) name = std::to_string(++millis) + extension;
  return name;
}
