// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/client/Client.h"

#include <cstdio>
#include <fstream>

#include "platform/PngWriter.h"
#include "platform/linux/net/AsioNetConnection.h"
#include "protocol/CursorPayloads.h"
#include "protocol/VideoPayload.h"
#include "transport/ZynoSecurity.h"

namespace zyno::client {
namespace {

// Every line is flushed at once: scripts and tests read the output live.
void line(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void note(const std::string& text) {
  std::fprintf(stderr, "zyno-client: %s\n", text.c_str());
  std::fflush(stderr);
}

const char* typeName(FrameType type) {
  switch (type) {
    case FrameType::control: return "control";
    case FrameType::videoConfig: return "videoConfig";
    case FrameType::videoFrame: return "videoFrame";
    case FrameType::pointer: return "pointer";
    case FrameType::videoAck: return "videoAck";
    case FrameType::cursor: return "cursor";
    case FrameType::cursorImage: return "cursorImage";
    case FrameType::videoConfigHEVC: return "videoConfigHEVC";
  }
  return "unknown";
}

}  // namespace

std::shared_ptr<Client> Client::create(Options options, std::shared_ptr<AsioQueue> queue) {
  return std::shared_ptr<Client>(new Client(std::move(options), std::move(queue)));
}

Client::Client(Options options, std::shared_ptr<AsioQueue> queue)
    : options_(std::move(options)), queue_(std::move(queue)), finished_(promise_.get_future()) {
  if (options_.videoOut) videoOut_.emplace(*options_.videoOut);
  if (options_.decode) video_.emplace(options_.marker, options_.markerEveryFrame);
}

void Client::start() {
  auto net = AsioNetConnection::createClient(queue_, options_.host, options_.port,
                                             ZynoSecurity::parameters(options_.pairingKey));
  connection_ = ZynoConnection::create(net, queue_);
  std::weak_ptr<Client> weak = weak_from_this();
  connection_->onReady = [weak] {
    if (auto self = weak.lock()) self->sayHello();
  };
  connection_->onFrame = [weak](FrameType type, Bytes payload) {
    if (auto self = weak.lock()) self->handleFrame(type, payload);
  };
  connection_->onClose = [weak](const std::optional<NetError>& error) {
    if (auto self = weak.lock()) self->handleClose(error);
  };
  queue_->post([weak, connection = connection_] {
    connection->start();
    auto self = weak.lock();
    if (self && self->options_.stats && self->video_) {
      self->statsTimer_.start(*self->queue_, seconds(1), [weak] {
        if (auto s = weak.lock()) line(s->video_->takeStats(1.0));
      });
    }
  });
}

void Client::release() {
  statsTimer_.cancel();
  connection_.reset();
}

bool Client::report() {
  if (!video_) return true;
  note(video_->summary());
  if (!options_.snapshot) return true;
  const auto& picture = video_->lastPicture();
  if (!picture) {
    note("no picture was decoded; no snapshot written");
    return false;
  }
  try {
    const Bytes png = PngWriter::encode(*picture);
    std::ofstream out(*options_.snapshot, std::ios::binary);
    out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    if (!out) throw Error("zyno.client", 1, "cannot write " + *options_.snapshot);
  } catch (const Error& e) {
    note(e.description);
    return false;
  }
  note("snapshot " + std::to_string(picture->width) + "x" + std::to_string(picture->height) +
       " written to " + *options_.snapshot);
  return true;
}

void Client::finish(int code) {
  // Cancelling may report the close at once, which calls finish() again.
  if (finishing_.exchange(true)) return;
  promise_.set_value(code);
  if (connection_) connection_->connection()->cancel();
}

void Client::send(const ControlMessage& message) {
  try {
    connection_->send(FrameType::control, message.encode());
  } catch (const Error& e) {
    note("cannot send " + std::string(message.key()) + ": " + e.description);
  }
}

void Client::sayHello() {
  note("connected to " + options_.host + ":" + std::to_string(options_.port));
  Hello hello;
  hello.deviceName = options_.deviceName;
  hello.settings = options_.settings;
  if (options_.ack) hello.acknowledgesVideo = true;
  if (options_.localCursor) hello.localCursor = true;
  if (options_.hevc) hello.hevc = true;
  if (options_.commandOnly) hello.commandOnly = true;
  send(msg::Hello{hello});
}

void Client::handleFrame(FrameType type, const Bytes& payload) {
  switch (type) {
    case FrameType::control: handleControl(payload); return;
    case FrameType::videoConfig:
    case FrameType::videoConfigHEVC: {
      auto sets = VideoPayload::parseParameterSets(payload);
      line(std::string(typeName(type)) +
           " parameterSets=" + (sets ? std::to_string(sets->size()) : std::string("invalid")) +
           " bytes=" + std::to_string(payload.size()));
      if (videoOut_) videoOut_->writeConfiguration(payload);
      if (video_) video_->configure(payload, type == FrameType::videoConfigHEVC);
      return;
    }
    case FrameType::videoFrame: {
      auto frame = VideoPayload::parseFrame(payload);
      ++videoFrames_;
      if (!options_.quietFrames) {
        line("videoFrame n=" + std::to_string(videoFrames_) + " key=" +
             (frame && frame->keyFrame ? "1" : "0") + " bytes=" + std::to_string(payload.size()));
      }
      if (videoOut_) videoOut_->writeFrame(payload);
      if (video_) {
        if (auto marker = video_->frame(payload)) line(*marker);
      }
      // Acknowledged once decoded, so the host paces itself by what we can show.
      if (options_.ack) connection_->send(FrameType::videoAck, {});
      if (options_.frames && videoFrames_ >= *options_.frames) finish(ok);
      return;
    }
    case FrameType::cursor: {
      auto position = CursorPosition::parse(payload);
      if (!position) {
        line("cursor invalid bytes=" + std::to_string(payload.size()));
        return;
      }
      char text[96];
      std::snprintf(text, sizeof text, "cursor x=%.4f y=%.4f visible=%d", position->x, position->y,
                    position->visible ? 1 : 0);
      line(text);
      return;
    }
    case FrameType::cursorImage: {
      auto image = CursorImage::parse(payload);
      char text[128];
      if (image) {
        std::snprintf(text, sizeof text, "cursorImage hot=%.3f,%.3f size=%.4f,%.4f png=%zu",
                      image->hotX, image->hotY, image->width, image->height, image->png.size());
      } else {
        std::snprintf(text, sizeof text, "cursorImage invalid bytes=%zu", payload.size());
      }
      line(text);
      return;
    }
    case FrameType::pointer:
    case FrameType::videoAck:
      line(std::string(typeName(type)) + " bytes=" + std::to_string(payload.size()));
      return;
  }
}

void Client::handleControl(const Bytes& payload) {
  auto message = ControlMessage::tryDecode(payload);
  if (!message) {
    line("{\"undecodable\":" + std::to_string(payload.size()) + "}");
    return;
  }
  line(message->encodeText());
  if (message->is<msg::Welcome>() && !welcomed_) {
    welcomed_ = true;
    if (options_.duration) {
      std::weak_ptr<Client> weak = weak_from_this();
      queue_->postAfter(seconds(*options_.duration), [weak] {
        if (auto self = weak.lock()) self->finish(ok);
      });
    }
    runActions(0);
  }
  if (options_.exitOn && message->key() == *options_.exitOn) finish(ok);
}

void Client::runActions(size_t index) {
  std::weak_ptr<Client> weak = weak_from_this();
  for (; index < options_.actions.size(); ++index) {
    const Action& action = options_.actions[index];
    if (auto* sleep = std::get_if<SleepAction>(&action)) {
      queue_->postAfter(seconds(sleep->seconds), [weak, index] {
        if (auto self = weak.lock()) self->runActions(index + 1);
      });
      return;
    }
    if (auto* message = std::get_if<ControlMessage>(&action)) {
      send(*message);
    } else if (auto* pointer = std::get_if<PointerEvent>(&action)) {
      connection_->send(FrameType::pointer, pointer->encoded());
    }
  }
  // Without an end condition a command-only client is done once it has sent.
  if (options_.commandOnly && !options_.duration && !options_.frames && !options_.exitOn) {
    queue_->postAfter(seconds(0.5), [weak] {
      if (auto self = weak.lock()) self->finish(ok);
    });
  }
}

void Client::handleClose(const std::optional<NetError>& error) {
  if (finishing_) return;  // our own end
  if (error) {
    note("connection failed: " + error->description +
         (welcomed_ ? "" : " (is the host running, and is the pairing key right?)"));
    finish(welcomed_ ? closedEarly : connectFailed);
    return;
  }
  note(welcomed_ ? "the host closed the connection"
                 : "the host closed the connection before its welcome");
  const bool waitingForEnd = options_.duration || options_.frames || options_.exitOn;
  finish(welcomed_ && !waitingForEnd ? ok : closedEarly);
}

}  // namespace zyno::client
