import { openAddress } from "../../bridge/shell";
import { ComponentHeading, ComponentsBackground, OutlineButton, PageSubTitle, PageTitle } from "../../components/kit";
import { ArrowUpRightIcon } from "./ArrowUpRightIcon";
import "./settings.css";

// Where feedback mail goes, and the community chat invitation.
export const SUPPORT_MAILBOX = "support@tarvik.com";
export const COMMUNITY_LINK = "https://discord.gg/tarvik";

export const feedbackMailto = (mailbox: string) => `mailto:${mailbox}?subject=InApp-Support`;

// Both go to the system's default program through the shell's opener (mailto and https are what it
// allows); the window itself never opens other windows.
const open = (address: string, what: string) => openAddress(address).catch((error) => console.error(what, error));

export function SupportPage() {
  return (
    <div className="settings-page">
      <ComponentsBackground>
        <PageTitle>Support</PageTitle>
        <PageSubTitle>Feedback</PageSubTitle>
        <ComponentHeading>Please contact us in case of questions or problems.</ComponentHeading>
        <OutlineButton title="Send us Feedback" icon={<ArrowUpRightIcon />}
          onClick={() => open(feedbackMailto(SUPPORT_MAILBOX), "feedback")} />
        <PageSubTitle>Discord</PageSubTitle>
        <ComponentHeading>Join our discord.</ComponentHeading>
        <OutlineButton title="Open Discord" icon={<ArrowUpRightIcon />} onClick={() => open(COMMUNITY_LINK, "discord")} />
      </ComponentsBackground>
    </div>
  );
}
