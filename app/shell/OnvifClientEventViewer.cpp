// The main window's event viewer and motion pop-up launchers.
#include "OnvifClient.h"

#include "EventViewer.h"
#include "MDPopupWindow.h"

namespace {

const Qt::WindowFlags kEventWindowHints =
    Qt::WindowCloseButtonHint | Qt::WindowMaximizeButtonHint | Qt::WindowMinimizeButtonHint;

} // namespace

void OnvifClient::showMotionPopup(ONVIF_DEVICE_EX* device)
{
    // Created on the first motion event and reused after that, so later calls add their device to
    // the same window.
    if (!m_mdPopup)
        m_mdPopup = new MDPopupWindow(nullptr, kEventWindowHints);
    m_mdPopup->addDevice(device);
    m_mdPopup->setModal(true);
    m_mdPopup->showIfDue();
}

void OnvifClient::slotEventViewer()
{
    ONVIF_DEVICE_EX* device = currentDevice();
    if (!device)
        return;
    EventViewer dlg(device, nullptr, kEventWindowHints);
    // Ends with the dialog.
    connect(this, &OnvifClient::eventNotifyEx, &dlg, &EventViewer::slotEventNotifyEx);
    // exec() runs a nested event loop, so the main window can go on filing events and emitting
    // eventNotifyEx to the dialog until it closes.
    dlg.exec();
}
