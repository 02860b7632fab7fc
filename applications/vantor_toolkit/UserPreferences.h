// The toolkit's user settings: one copyable record of twenty values with their
// defaults, kept in the desktop configuration file of the current user.
#pragma once

#include <string>

#include <wx/colour.h>
#include <wx/font.h>

#include "qel_core/Vectors.h"

class UserPreferences {
public:
    // Every value at its default; the two folders are kept as given.
    UserPreferences(const std::string& defaultImageDirectory, const std::string& defaultNimbraDirectory);
    UserPreferences(const UserPreferences& other);
    UserPreferences& operator=(const UserPreferences& other);
    ~UserPreferences();

    // Reads every stored value; a value that is missing or does not convert
    // keeps the field as it was. Reports nothing.
    void LoadFromRegistry();
    // Writes every value; a store that cannot be written loses the save silently.
    void SaveToRegistry() const;

    // The file the values live in: <config home>/vantor_toolkit/vantor_toolkit.conf,
    // where the config home is $XDG_CONFIG_HOME, or $HOME/.config without it.
    static std::string ConfigFilePath();

    bool GetZephraMode() const { return m_bZephraMode; }
    void SetZephraMode(bool value) { m_bZephraMode = value; }
    bool GetCPUMode() const { return m_bCPUMode; }
    void SetCPUMode(bool value) { m_bCPUMode = value; }
    bool GetAlphaBlending() const { return m_bAlphaBlending; }
    void SetAlphaBlending(bool value) { m_bAlphaBlending = value; }
    bool GetRenderOnIdle() const { return m_bRenderOnIdle; }
    void SetRenderOnIdle(bool value) { m_bRenderOnIdle = value; }
    bool GetDefaultPremultiply() const { return m_bDefaultPremultiply; }
    void SetDefaultPremultiply(bool value) { m_bDefaultPremultiply = value; }
    bool GetAddAlphaChannel() const { return m_bAddAlphaChannel; }
    void SetAddAlphaChannel(bool value) { m_bAddAlphaChannel = value; }
    QEL::float2 GetDefaultPixelSize() const { return m_DefaultPixelSize; }
    void SetDefaultPixelSize(const QEL::float2& value) { m_DefaultPixelSize = value; }
    wxColour GetBackgroundColor() const { return m_BackgroundColor; }
    void SetBackgroundColor(const wxColour& value) { m_BackgroundColor = value; }
    wxFont GetEditorFont() const { return m_EditorFont; }
    void SetEditorFont(const wxFont& value) { m_EditorFont = value; }
    std::string GetDefaultNimbraDirectory() const { return m_DefaultNimbraDirectory; }
    void SetDefaultNimbraDirectory(const std::string& value) { m_DefaultNimbraDirectory = value; }
    std::string GetDefaultImageDirectory() const { return m_DefaultImageDirectory; }
    void SetDefaultImageDirectory(const std::string& value) { m_DefaultImageDirectory = value; }
    std::string GetDefaultVendor() const { return m_DefaultVendor; }
    void SetDefaultVendor(const std::string& value) { m_DefaultVendor = value; }
    std::string GetDefaultNamespace() const { return m_DefaultNamespace; }
    void SetDefaultNamespace(const std::string& value) { m_DefaultNamespace = value; }
    QEL::int2 GetWindowPosition() const { return m_WindowPosition; }
    void SetWindowPosition(const QEL::int2& value) { m_WindowPosition = value; }
    QEL::int2 GetWindowSize() const { return m_WindowSize; }
    void SetWindowSize(const QEL::int2& value) { m_WindowSize = value; }
    int GetVerticalSplitterPosition() const { return m_VerticalSplitterPosition; }
    void SetVerticalSplitterPosition(int value) { m_VerticalSplitterPosition = value; }
    int GetHorizontalSplitterPosition() const { return m_HorizontalSplitterPosition; }
    void SetHorizontalSplitterPosition(int value) { m_HorizontalSplitterPosition = value; }

private:
    bool m_bZephraMode;
    bool m_bCPUMode;
    bool m_bAlphaBlending;
    bool m_bRenderOnIdle;
    bool m_bDefaultPremultiply;
    bool m_bAddAlphaChannel;
    QEL::float2 m_DefaultPixelSize;
    wxColour m_BackgroundColor;
    wxFont m_EditorFont;
    std::string m_DefaultNimbraDirectory;
    std::string m_DefaultImageDirectory;
    std::string m_DefaultVendor;
    std::string m_DefaultNamespace;
    QEL::int2 m_WindowPosition;
    QEL::int2 m_WindowSize;
    int m_VerticalSplitterPosition;
    int m_HorizontalSplitterPosition;
};
