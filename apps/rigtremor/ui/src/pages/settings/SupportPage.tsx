import { useEffect, useState } from "react";
import { openAddress, supportLinks, type SupportLinks } from "../../bridge/shell";
import { ComponentHeading, ComponentsBackground, OutlineButton, PageSubTitle, PageTitle } from "../../components/kit";
import { ArrowUpRightIcon } from "./ArrowUpRightIcon";
import "./settings.css";

export const feedbackMailto = (mailbox: string) => `mailto:${mailbox}?subject=InApp-Support`;

// Both go to the system's default program through the shell's opener (mailto and https are what it
// allows); the window itself never opens other windows.
const open = (address: string, what: string) => openAddress(address).catch((error) => console.error(what, error));

export function SupportPage() {
  const [links, setLinks] = useState<SupportLinks | null>(null);
  useEffect(() => {
    let shown = true;
    supportLinks().then((value) => shown && setLinks(value), (error) => console.error("support links", error));
    return () => {
      shown = false;
    };
  }, []);

  return (
    <div className="settings-page">
      <ComponentsBackground>
        <PageTitle>Support</PageTitle>
        <PageSubTitle>Feedback</PageSubTitle>
        <ComponentHeading>Please contact us in case of questions or problems.</ComponentHeading>
        <OutlineButton title="Send us Feedback" icon={<ArrowUpRightIcon />} disabled={!links}
          onClick={() => links && open(feedbackMailto(links.mailbox), "feedback")} />
        <PageSubTitle>Discord</PageSubTitle>
        <ComponentHeading>Join our discord.</ComponentHeading>
        <OutlineButton title="Open Discord" icon={<ArrowUpRightIcon />} disabled={!links}
          onClick={() => links && open(links.community, "discord")} />
      </ComponentsBackground>
    </div>
  );
}
