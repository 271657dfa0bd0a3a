/*
 * Narrows the web view in two halves. lockDown sets switches on the settings, controller and
 * profile objects; refuseEverythingElse registers handlers that the runtime calls at each later
 * attempt to leave the page. Features that came with newer runtimes are reached by asking for a
 * later interface with as<>, and are passed over when the runtime lacks it. The handlers capture
 * nothing, so no object of the shell has to outlive them.
 */
#include "desktop/webview2/lockdown.h"

#include "desktop/webview2/origin.h"

namespace desktop::webview2 {
namespace {

using wv2::as;
using wv2::callback;
using wv2::Com;
using wv2::CoString;

}  // namespace

// Belongs before the page is loaded: a changed setting may take effect only at the next top-level
// navigation.
void lockDown(const Com<ICoreWebView2>& view, const Com<ICoreWebView2Controller>& controller,
              const ShellSettings& shell) {
  Com<ICoreWebView2Settings> settings;
  view->get_Settings(settings.put());
  if (settings) {
    settings->put_IsScriptEnabled(TRUE);
    // Page calls arrive as web messages, so switching this off would silence receiveCall.
    settings->put_IsWebMessageEnabled(TRUE);
    settings->put_AreDefaultScriptDialogsEnabled(FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_AreDevToolsEnabled(FALSE);
    settings->put_AreDefaultContextMenusEnabled(shell.contextMenu ? TRUE : FALSE);
    settings->put_AreHostObjectsAllowed(FALSE);
    settings->put_IsZoomControlEnabled(shell.zoomByKeyboardOrWheel ? TRUE : FALSE);
    settings->put_IsBuiltInErrorPageEnabled(FALSE);
  }
  // Takes away browser keys such as F5 and Ctrl+P; editing keys such as copy and paste go on
  // working.
  if (auto s3 = as<ICoreWebView2Settings3>(settings)) s3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
  if (auto s4 = as<ICoreWebView2Settings4>(settings)) {
    s4->put_IsPasswordAutosaveEnabled(FALSE);
    s4->put_IsGeneralAutofillEnabled(FALSE);
  }
  if (auto s5 = as<ICoreWebView2Settings5>(settings)) s5->put_IsPinchZoomEnabled(FALSE);
  if (auto s6 = as<ICoreWebView2Settings6>(settings)) s6->put_IsSwipeNavigationEnabled(FALSE);
  if (auto s8 = as<ICoreWebView2Settings8>(settings))
    s8->put_IsReputationCheckingRequired(shell.fraudulentWebsiteDetection ? TRUE : FALSE);

  if (auto c2 = as<ICoreWebView2Controller2>(controller)) {
    c2->put_DefaultBackgroundColor(
        COREWEBVIEW2_COLOR{shell.background.a, shell.background.r, shell.background.g, shell.background.b});
  }
  // Files dropped on the window reach the page (external drops stay allowed,
  // as by default), which loads them itself and turns every other drop away;
  // a drop the page did not take would open the file, and that navigation is
  // refused (refuseEverythingElse).
  if (auto c4 = as<ICoreWebView2Controller4>(controller)) c4->put_AllowExternalDrop(TRUE);
  // The profile has the same two autofill switches, and they count for any view that shares it.
  if (auto v13 = as<ICoreWebView2_13>(view)) {
    Com<ICoreWebView2Profile> profile;
    v13->get_Profile(profile.put());
    if (auto p6 = as<ICoreWebView2Profile6>(profile)) {
      p6->put_IsPasswordAutosaveEnabled(FALSE);
      p6->put_IsGeneralAutofillEnabled(FALSE);
    }
  }
}

void refuseEverythingElse(const Com<ICoreWebView2>& view) {
  // No handler is removed again, so one token can be overwritten by each registration.
  EventRegistrationToken token{};
  auto keepHome = callback<ICoreWebView2NavigationStartingEventHandler>(
      [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
        CoString uri;
        args->get_Uri(uri.put());
        if (!uri.view().starts_with(kPageUrl)) args->put_Cancel(TRUE);
        return S_OK;
      });
  view->add_NavigationStarting(keepHome.get(), &token);
  // Frames inside the page are held to the same prefix, by the same handler object.
  view->add_FrameNavigationStarting(keepHome.get(), &token);
  view->add_NewWindowRequested(
      callback<ICoreWebView2NewWindowRequestedEventHandler>(
          [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            args->put_Handled(TRUE);  // and no window given: nothing opens
            return S_OK;
          })
          .get(),
      &token);
  view->add_PermissionRequested(
      callback<ICoreWebView2PermissionRequestedEventHandler>(
          [](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
            // An explicit state also keeps the runtime from asking the user.
            args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
            return S_OK;
          })
          .get(),
      &token);
  if (auto v4 = as<ICoreWebView2_4>(view)) {
    v4->add_DownloadStarting(callback<ICoreWebView2DownloadStartingEventHandler>(
                                 [](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
                                   // Cancel stops the transfer; Handled keeps the runtime's
                                   // download dialog from showing.
                                   args->put_Cancel(TRUE);
                                   args->put_Handled(TRUE);
                                   return S_OK;
                                 })
                                 .get(),
                             &token);
  }
  if (auto v18 = as<ICoreWebView2_18>(view)) {
    v18->add_LaunchingExternalUriScheme(
        callback<ICoreWebView2LaunchingExternalUriSchemeEventHandler>(
            [](ICoreWebView2*, ICoreWebView2LaunchingExternalUriSchemeEventArgs* args) {
              // Cancelled here, the address is not handed to another program and no prompt to open
              // one appears.
              args->put_Cancel(TRUE);
              return S_OK;
            })
            .get(),
        &token);
  }
}

}  // namespace desktop::webview2
