#pragma once

namespace vellum::text_messages {

// Failures the platform layer reports by reason rather than by errno value.
inline constexpr const char* kSourceIsLink = "source is a symbolic link";
inline constexpr const char* kSourceNotRegular = "source is not a regular file";
inline constexpr const char* kWroteNothing = "failed to write whole buffer";
inline constexpr const char* kStopped = "cancelled";
inline constexpr const char* kSetOwnerFailed = "无法设置所有者: ";
inline constexpr const char* kListAttributesFailed = "无法读取扩展属性: ";
inline constexpr const char* kReadAttributeFailed = "无法读取扩展属性 ";
inline constexpr const char* kCopyAttributeFailed = "无法复制扩展属性 ";

}  // namespace vellum::text_messages
