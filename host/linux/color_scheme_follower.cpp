#include "host/linux/color_scheme_follower.hpp"

#include <gtk/gtk.h>

#include <cstring>

namespace vz::host {
namespace {

constexpr const char* kSchema = "org.gnome.desktop.interface";
constexpr const char* kKey = "color-scheme";

}  // namespace

ColorSchemeFollower::ColorSchemeFollower() {
  // g_settings_new aborts on an unknown schema or key; look both up first.
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (source == nullptr) return;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, kSchema, TRUE);
  if (schema == nullptr) return;
  bool hasKey = g_settings_schema_has_key(schema, kKey);
  g_settings_schema_unref(schema);
  if (!hasKey) return;
  settings_ = g_settings_new(kSchema);
  g_signal_connect(settings_, "changed::color-scheme", G_CALLBACK(&ColorSchemeFollower::onChanged),
                   this);
  apply();
}

ColorSchemeFollower::~ColorSchemeFollower() {
  if (settings_ == nullptr) return;
  g_signal_handlers_disconnect_by_data(settings_, this);
  g_object_unref(settings_);
}

void ColorSchemeFollower::onChanged(GSettings*, const char*, gpointer self) {
  static_cast<ColorSchemeFollower*>(self)->apply();
}

void ColorSchemeFollower::apply() {
  gchar* scheme = g_settings_get_string(settings_, kKey);
  gboolean dark = std::strcmp(scheme, "prefer-dark") == 0;
  g_free(scheme);
  // GTK passes this on to the window manager, which draws the frame in the dark variant. Each set
  // makes GTK load its theme again (a few tens of ms at start-up): only a change is set.
  GtkSettings* settings = gtk_settings_get_default();
  gboolean current = FALSE;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &current, nullptr);
  if (current != dark) g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
}

}  // namespace vz::host
