'''A GeoClue 2 service for the location tests (a python3-dbusmock template): the manager with
GetClient and AvailableAccuracyLevel, clients with their properties, Start and Stop, and location
objects announced with LocationUpdated. What Start does is chosen by the test through the property
Mode of the interface com.vavederezo.GeoClueTest on the manager:

  fix              a location with altitude
  fix-no-altitude  a location whose altitude GeoClue does not know
  fix-far-future   a location whose timestamp is the largest GeoClue can send
  no-fix           started, but no location ever comes
  agent-rejects    the desktop's agent refuses (the user said no)
  disallowed       GeoClue's configuration refuses this application
  switched-off     location services are off for the user

GeoClue's error texts are its own (gclue-service-client.c).
'''

import dbus

BUS_NAME = 'org.freedesktop.GeoClue2'
MAIN_OBJ = '/org/freedesktop/GeoClue2/Manager'
MAIN_IFACE = 'org.freedesktop.GeoClue2.Manager'
SYSTEM_BUS = True

CLIENT_IFACE = 'org.freedesktop.GeoClue2.Client'
LOCATION_IFACE = 'org.freedesktop.GeoClue2.Location'
TEST_IFACE = 'com.vavederezo.GeoClueTest'
CLIENT_PATH = '/org/freedesktop/GeoClue2/Client/1'
UNKNOWN_ALTITUDE = -1.7976931348623157e+308

state = {'manager': None, 'client': None, 'locations': 0}


def access_denied(text):
    return dbus.exceptions.DBusException(text, name='org.freedesktop.DBus.Error.AccessDenied')


def start(client):
    manager = state['manager']
    mode = str(manager.Get(TEST_IFACE, 'Mode'))
    desktop_id = str(client.Get(CLIENT_IFACE, 'DesktopId'))
    if desktop_id == '':
        raise access_denied("'DesktopId' property must be set")
    if mode == 'agent-rejects':
        raise access_denied(f"Agent rejected '{desktop_id}' for user '0'. Please ensure that "
                            f"'{desktop_id}' has installed a valid {desktop_id}.desktop file.")
    if mode == 'disallowed':
        raise access_denied(f"'{desktop_id}' disallowed by configuration for UID 0")
    if mode == 'switched-off':
        raise access_denied('Geolocation disabled for UID 0')
    client.Set(CLIENT_IFACE, 'Active', dbus.Boolean(True))
    if mode == 'no-fix':
        return
    state['locations'] += 1
    path = f'{CLIENT_PATH}/Location/{state["locations"]}'
    altitude = UNKNOWN_ALTITUDE if mode == 'fix-no-altitude' else 34.5
    seconds = 2**64 - 1 if mode == 'fix-far-future' else 1700000000
    manager.AddObject(path, LOCATION_IFACE, {
        'Latitude': dbus.Double(52.520008),
        'Longitude': dbus.Double(13.404954),
        'Accuracy': dbus.Double(12.0),
        'Altitude': dbus.Double(altitude),
        'Speed': dbus.Double(-1.0),
        'Heading': dbus.Double(-1.0),
        'Description': '',
        'Timestamp': dbus.Struct((dbus.UInt64(seconds), dbus.UInt64(250000)), signature='tt'),
    }, [])
    old = str(client.Get(CLIENT_IFACE, 'Location'))
    client.Set(CLIENT_IFACE, 'Location', dbus.ObjectPath(path))
    client.EmitSignal(CLIENT_IFACE, 'LocationUpdated', 'oo', [dbus.ObjectPath(old), dbus.ObjectPath(path)])


def stop(client):
    client.Set(CLIENT_IFACE, 'Active', dbus.Boolean(False))


def get_client(manager):
    if state['client'] is None:
        manager.AddObject(CLIENT_PATH, CLIENT_IFACE, {
            'Location': dbus.ObjectPath('/'),
            'DistanceThreshold': dbus.UInt32(0),
            'TimeThreshold': dbus.UInt32(0),
            'DesktopId': '',
            'RequestedAccuracyLevel': dbus.UInt32(0),
            'Active': dbus.Boolean(False),
        }, [
            ('Start', '', '', start),
            ('Stop', '', '', stop),
        ])
        state['client'] = True
    return dbus.ObjectPath(CLIENT_PATH)


def load(mock, parameters):
    state['manager'] = mock
    mock.AddProperties(MAIN_IFACE, {
        'InUse': dbus.Boolean(False),
        'AvailableAccuracyLevel': dbus.UInt32(parameters.get('AvailableAccuracyLevel', 8)),
    })
    mock.AddProperties(TEST_IFACE, {'Mode': parameters.get('Mode', 'fix')})
    mock.AddMethods(MAIN_IFACE, [
        ('GetClient', '', 'o', get_client),
        ('CreateClient', '', 'o', get_client),
        ('DeleteClient', 'o', '', lambda self, path: None),
    ])
