import { useEffect, useState } from "react";
import { openAddress, supportLinks, type SupportLinks } from "../../bridge/shell";
import { ComponentHeading, ComponentsBackground, OutlineButton, PageSubTitle, PageTitle } from "../../components/kit";
import { ArrowUpRightIcon } from "./ArrowUpRightIcon";
import "./settings.css";

export const feedbackMailto = (mailbox: string) => `mailto:${mailbox}?subject=InApp-Support`;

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
          onClick={() => links && window.open(feedbackMailto(links.mailbox), "_blank")} />
        <PageSubTitle>Discord</PageSubTitle>
        <ComponentHeading>Join our discord.</ComponentHeading>
        <OutlineButton title="Open Discord" icon={<ArrowUpRightIcon />} disabled={!links}
          onClick={() => links && openAddress(links.community).catch((error) => console.error("open discord", error))} />
      </ComponentsBackground>
    </div>
  );
}
