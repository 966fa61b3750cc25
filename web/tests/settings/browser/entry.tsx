// The real settings page over the fake bridge, for driving with a real browser.
import { createRoot } from 'react-dom/client';
import '../../../src/styles.css';
import { installFakeBridge } from '../../fake-bridge';
import { SettingsPage } from '../../../src/pages/settings/SettingsPage';
import type { SettingsPatch } from '../../../src/types';
import { platform, settings, updateStatus } from '../fixtures';

const fake = installFakeBridge({
  answers: {
    get_settings: settings(),
    platform_info: platform(false),
    update_status: updateStatus(),
    update_settings: (args: unknown) => ({ ...settings(), ...(args as { patch: SettingsPatch }).patch }),
  },
});
(window as unknown as { __fake: typeof fake }).__fake = fake;
document.documentElement.dataset.window = 'main';
createRoot(document.getElementById('root')!).render(<SettingsPage />);
